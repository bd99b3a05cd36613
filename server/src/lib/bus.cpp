#include "lib/bus.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace vt {

namespace net = boost::asio;

std::shared_ptr<Bus> Bus::create(std::size_t capacity) { return std::shared_ptr<Bus>(new Bus(capacity)); }

Bus::Receiver Bus::subscribe() {
  // One pending wake-up is enough: a receiver drains everything each time it wakes.
  auto signal = std::make_shared<Receiver::Signal>(net::system_executor(), 1);
  std::lock_guard lock(mutex_);
  signals_.push_back(signal);
  return Receiver(shared_from_this(), first_sequence_ + values_.size(), signal);
}

void Bus::publish(json value) {
  auto shared = std::make_shared<const json>(std::move(value));
  std::vector<std::shared_ptr<Receiver::Signal>> to_wake;
  {
    std::lock_guard lock(mutex_);
    values_.push_back(std::move(shared));
    if (values_.size() > capacity_) {
      values_.pop_front();
      ++first_sequence_;
    }
    to_wake = signals_;
  }
  for (auto& signal : to_wake) signal->try_send(boost::system::error_code{});
}

std::size_t Bus::receiver_count() const {
  std::lock_guard lock(mutex_);
  return signals_.size();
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

void Bus::unsubscribe(const std::shared_ptr<Receiver::Signal>& signal) {
  std::lock_guard lock(mutex_);
  std::erase(signals_, signal);
}

Bus::Receiver::Receiver(std::shared_ptr<Bus> bus, std::uint64_t next, std::shared_ptr<Signal> signal)
    : bus_(std::move(bus)), next_(next), signal_(std::move(signal)) {}

Bus::Receiver::Receiver(Receiver&&) noexcept = default;

Bus::Receiver& Bus::Receiver::operator=(Receiver&& other) noexcept {
  if (this != &other) {
    if (bus_ && signal_) bus_->unsubscribe(signal_);
    bus_ = std::move(other.bus_);
    next_ = other.next_;
    signal_ = std::move(other.signal_);
  }
  return *this;
}

Bus::Receiver::~Receiver() {
  if (bus_ && signal_) bus_->unsubscribe(signal_);
}

std::optional<Bus::Received> Bus::Receiver::try_receive() { return bus_->take(next_); }

net::awaitable<Bus::Received> Bus::Receiver::receive() {
  for (;;) {
    if (auto value = bus_->take(next_)) co_return std::move(*value);
    auto [ec] = co_await signal_->async_receive(net::as_tuple(net::use_awaitable));
    if (ec) co_return Received{Closed{}};  // cancelled: the caller is going away
  }
}

}  // namespace vt
