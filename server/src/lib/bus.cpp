/*
 * Keeps published values in a bounded deque and numbers them by sequence, so that a receiver is
 * only a position in that numbering plus a share in the bus. publish appends and then wakes, take
 * reads at the position and moves it on, and both touch the deque under mutex_. Waiting goes
 * through the notifier: receive arms it, looks again, and only then sleeps.
 */
#include "lib/bus.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace vt {

namespace net = boost::asio;

std::shared_ptr<Bus> Bus::create(std::size_t capacity) { return std::shared_ptr<Bus>(new Bus(capacity)); }

Bus::Receiver Bus::subscribe() {
  std::lock_guard lock(mutex_);
  ++receivers_;
  return Receiver(shared_from_this(), first_sequence_ + values_.size());
}

void Bus::publish(json value) {
  auto shared = std::make_shared<const json>(std::move(value));
  {
    std::lock_guard lock(mutex_);
    values_.push_back(std::move(shared));
    if (values_.size() > capacity_) {
      // With capacity 2, a third publish drops value 0 and first_sequence_ becomes 1; a receiver
      // still at 0 is then given Lagged{1}, and value 1 after that.
      values_.pop_front();
      ++first_sequence_;
    }
  }
  published_.notify_all();
}

std::size_t Bus::receiver_count() const {
  std::lock_guard lock(mutex_);
  return receivers_;
}

std::optional<Bus::Received> Bus::take(std::uint64_t& next) {
  std::lock_guard lock(mutex_);
  if (next < first_sequence_) {
    const auto missed = first_sequence_ - next;
    next = first_sequence_;
    return Received{Lagged{missed}};
  }
  const auto index = next - first_sequence_;
  if (index >= values_.size()) return std::nullopt;
  ++next;
  return Received{values_[index]};
}

void Bus::unsubscribe() {
  std::lock_guard lock(mutex_);
  --receivers_;
}

Bus::Receiver::Receiver(std::shared_ptr<Bus> bus, std::uint64_t next) : bus_(std::move(bus)), next_(next) {}

// The move empties other.bus_, so the moved-from receiver does not unsubscribe and the
// subscription is counted down once.
Bus::Receiver::Receiver(Receiver&& other) noexcept : bus_(std::move(other.bus_)), next_(other.next_) {}

Bus::Receiver& Bus::Receiver::operator=(Receiver&& other) noexcept {
  if (this != &other) {
    if (bus_) bus_->unsubscribe();
    bus_ = std::move(other.bus_);
    next_ = other.next_;
  }
  return *this;
}

Bus::Receiver::~Receiver() {
  if (bus_) bus_->unsubscribe();
}

std::optional<Bus::Received> Bus::Receiver::try_receive() { return bus_->take(next_); }

net::awaitable<std::unique_ptr<Notifier::Armed>> Bus::Receiver::arm() { co_return co_await bus_->published_.arm(); }

net::awaitable<Bus::Received> Bus::Receiver::receive() {
  for (;;) {
    if (auto value = bus_->take(next_)) co_return std::move(*value);
    auto armed = co_await bus_->published_.arm();
    // A value published between the first take and the arming did not ring this waiter, so without
    // a second look it could sleep beside a value already there.
    if (auto value = bus_->take(next_)) co_return std::move(*value);
    if (!co_await armed->wait()) co_return Received{Closed{}};  // cancelled: the caller is going away
  }
}

}  // namespace vt
