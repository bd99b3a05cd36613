#pragma once
#include "lib/base/lock_marks.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace vt {

// The local host's connections that have not yet shown the access cookie, oldest first. Any
// local process may connect, and each connection holds a descriptor; the page's own connections
// show the cookie with their first request. So that connections which never show it cannot take
// the descriptors the page needs, at most `cap` of them are kept: one more closes the oldest,
// which leaves every new connection (the page's sends its request at once) its turn to be read.
class CookielessConnections : public std::enable_shared_from_this<CookielessConnections> {
 public:
  // A connection's place in the list, left when it shows the cookie or ends.
  class Place {
   public:
    Place() = default;
    Place(Place&& other) noexcept;
    Place& operator=(Place&& other) noexcept;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place() { leave(); }

    void leave();
    bool held() const { return owner_ != nullptr; }

   private:
    friend class CookielessConnections;
    Place(std::shared_ptr<CookielessConnections> owner, std::uint64_t number)
        : owner_(std::move(owner)), number_(number) {}

    std::shared_ptr<CookielessConnections> owner_;
    std::uint64_t number_ = 0;
  };

  static std::shared_ptr<CookielessConnections> create(std::size_t cap);

  // Enters a new connection. `close` ends it and may be called from any thread (it hands the
  // close to the connection's own executor). When the list is then over its cap, the oldest
  // connection in it is closed and leaves it.
  Place enter(std::function<void()> close);

 private:
  explicit CookielessConnections(std::size_t cap) : cap_(cap) {}
  void leave(std::uint64_t number);

  const std::size_t cap_;
  mutable Mutex mutex_;
  std::uint64_t next_ GUARDED_BY(mutex_) = 0;
  std::map<std::uint64_t, std::function<void()>> open_ GUARDED_BY(mutex_);  // oldest first
};

}  // namespace vt
