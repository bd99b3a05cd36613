/*
 * Broadcasts JSON values held as shared messages in a bounded deque; each receiver keeps its own
 * sequence number and reads at it through take. A receiver with nothing to take registers a wake
 * with wait_for and suspends; publish_message appends, empties the waiting list, rings those wakes
 * after releasing mutex_, and the receiver loops back to take. Waiters armed through the notifier
 * are woken separately by notify_all. The calls that give plain JSON convert the same deliveries,
 * so both kinds advance one position.
 */
#include "lib/bus/bus.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/execution/relationship.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace vt {

namespace net = boost::asio;

const std::string& Bus::Message::text() const {
  // The acquire load pairs with the release store below, so a thread that sees the flag set also
  // sees the finished text_ and can skip the lock.
  if (text_made_.load(std::memory_order_acquire)) return text_;
  LockGuard lock(text_mutex_);
  if (!text_made_.load(std::memory_order_relaxed)) {
    text_ = dump_json(value_);
    text_made_.store(true, std::memory_order_release);
  }
  return text_;
}

std::shared_ptr<const std::string> Bus::text_of(const Shared& message) {
  return std::shared_ptr<const std::string>(message, &message->text());
}

std::shared_ptr<Bus> Bus::create(std::size_t capacity) {
  return std::shared_ptr<Bus>(new Bus(capacity));
}

Bus::Receiver Bus::subscribe() {
  LockGuard lock(mutex_);
  ++receivers_;
  return Receiver(shared_from_this(), first_sequence_ + values_.size());
}

void Bus::publish(json value) {
  publish_message(message(std::move(value)));
}

void Bus::publish_message(Shared message) {
  // The wake-ups are rung outside the lock, from a copy kept per thread so that its room stays.
  thread_local std::vector<std::shared_ptr<Wake>> woken;
  {
    LockGuard lock(mutex_);
    values_.push_back(std::move(message));
    if (values_.size() > capacity_) {
      values_.pop_front();
      ++first_sequence_;
    }
    woken.assign(waiting_.begin(), waiting_.end());
    waiting_.clear();
  }
  for (const auto& wake : woken) ring(*wake);
  // Lets go of the wakes at once, which this thread would otherwise keep alive until its next
  // publish; the vector's capacity stays.
  woken.clear();
  published_.notify_all();
}

std::size_t Bus::receiver_count() const {
  LockGuard lock(mutex_);
  return receivers_;
}

std::optional<Bus::Delivered> Bus::take(std::uint64_t& next) {
  LockGuard lock(mutex_);
  if (next < first_sequence_) {
    // With first_sequence_ at 10 and next at 7, the receiver is told of 3 missed and its following
    // take starts at 10, the oldest value still held.
    const auto missed = first_sequence_ - next;
    next = first_sequence_;
    return Delivered{Lagged{missed}};
  }
  const auto index = next - first_sequence_;
  if (index >= values_.size()) return std::nullopt;
  ++next;
  return Delivered{values_[index]};
}

bool Bus::wait_for(std::uint64_t next, const std::shared_ptr<Wake>& wake) {
  LockGuard lock(mutex_);
  // With first_sequence_ 5 and three values the end is 8: a next of 8 registers, 7 has a value to
  // take and 4 a lag.
  if (next != first_sequence_ + values_.size()) return false;  // a value, or a lag, to take
  waiting_.push_back(wake);
  return true;
}

void Bus::forget(const std::shared_ptr<Wake>& wake) {
  LockGuard lock(mutex_);
  std::erase(waiting_, wake);
}

void Bus::unsubscribe() {
  LockGuard lock(mutex_);
  --receivers_;
}

// One wait's registration, taken out however the wait ends (woken, cancelled, or its frame
// destroyed with its context).
class Bus::Waiting {
 public:
  Waiting(Bus& bus, std::shared_ptr<Wake> wake) : bus_(bus), wake_(std::move(wake)) {}
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;
  // After a publish the list is already cleared and the erase finds nothing; a cancelled wait is
  // still listed and is removed here.
  ~Waiting() { bus_.forget(wake_); }

 private:
  Bus& bus_;
  std::shared_ptr<Wake> wake_;
};

Bus::Receiver::Receiver(std::shared_ptr<Bus> bus, std::uint64_t next) : bus_(std::move(bus)), next_(next) {}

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

namespace {

Bus::Received as_received(Bus::Delivered delivered) {
  if (auto* message = std::get_if<Bus::Shared>(&delivered)) {
    // Bound before the move empties the message pointer; it stays valid because the returned
    // pointer owns the whole message while pointing at the json inside.
    const auto& value = (*message)->value();
    return std::shared_ptr<const json>(std::move(*message), &value);
  }
  if (auto* lagged = std::get_if<Bus::Lagged>(&delivered)) return *lagged;
  return Bus::Closed{};
}

}  // namespace

std::optional<Bus::Delivered> Bus::Receiver::try_receive_message() {
  return bus_->take(next_);
}

std::optional<Bus::Received> Bus::Receiver::try_receive() {
  auto delivered = bus_->take(next_);
  if (!delivered) return std::nullopt;
  return as_received(std::move(*delivered));
}

net::awaitable<std::unique_ptr<Notifier::Armed>> Bus::Receiver::arm() {
  co_return co_await bus_->published_.arm();
}

net::awaitable<Bus::Delivered> Bus::Receiver::receive_message() {
  for (;;) {
    if (auto value = bus_->take(next_)) co_return std::move(*value);
    const auto executor = co_await net::this_coro::executor;
    auto wake = make_wake(executor);
    // The check and the registration happen under the lock that publish_message takes, so a value
    // arriving after the take above cannot slip between them and leave this receiver asleep.
    if (!bus_->wait_for(next_, wake)) continue;  // published meanwhile
    const Waiting waiting(*bus_, wake);
    // Resumed as a continuation of the publisher: when it runs on one of the runtime's threads,
    // this receiver runs next on that same thread instead of waking another one.
    const auto next_on_publisher = net::prefer(executor, net::execution::relationship.continuation);
    auto [ec] = co_await wake->async_receive(
        net::bind_executor(next_on_publisher, net::as_tuple(net::use_awaitable)));
    // A successful wake carries no value: the loop takes again, and if many values came in before
    // this coroutine ran, that take may give a lag.
    if (ec) co_return Closed{};  // cancelled: the caller is going away
  }
}

net::awaitable<Bus::Received> Bus::Receiver::receive() {
  co_return as_received(co_await receive_message());
}

}  // namespace vt
