/*
 * Keeps an ordered, capped list of callbacks that close connections. Entering stores a callback
 * under a rising number and hands back a Place, whose leaving or destruction removes that entry
 * again.
 */
#include "http/cookieless_connections.hpp"

#include "lib/log/log.hpp"

#include <utility>

namespace vt {

CookielessConnections::Place::Place(Place&& other) noexcept
    : owner_(std::move(other.owner_)), number_(other.number_) {}

CookielessConnections::Place& CookielessConnections::Place::operator=(Place&& other) noexcept {
  if (this != &other) {
    leave();
    owner_ = std::move(other.owner_);
    number_ = other.number_;
  }
  return *this;
}

void CookielessConnections::Place::leave() {
  // Clearing the owner first makes a second leave, or one on a moved-from Place, do nothing.
  if (const auto owner = std::exchange(owner_, nullptr)) owner->leave(number_);
}

std::shared_ptr<CookielessConnections> CookielessConnections::create(std::size_t cap) {
  return std::shared_ptr<CookielessConnections>(new CookielessConnections(cap));
}

CookielessConnections::Place CookielessConnections::enter(std::function<void()> close) {
  std::function<void()> close_oldest;
  std::uint64_t number = 0;
  {
    LockGuard lock(mutex_);
    number = next_++;
    open_.emplace(number, std::move(close));
    if (open_.size() > cap_) {
      auto oldest = open_.begin();
      close_oldest = std::move(oldest->second);
      open_.erase(oldest);
    }
  }
  // Called after the lock is released, so a close that leads back to leave cannot deadlock on the
  // mutex.
  if (close_oldest) {
    log::debug(log::server, "closed the oldest connection that showed no access cookie");
    close_oldest();
  }
  return Place(shared_from_this(), number);
}

void CookielessConnections::leave(std::uint64_t number) {
  LockGuard lock(mutex_);
  // A number already pushed out by the cap is simply not found.
  open_.erase(number);
}

}  // namespace vt
