/*
 * Passes events through a deque guarded by a mutex, with two channels of capacity one that carry
 * only wake-ups. Each end checks the state under the lock, waits on its channel if it cannot go
 * on, then checks again. A push signals the reader and a removal signals the sender, both after
 * the lock is released.
 */
#include "local/event_queue.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>

namespace vt {

namespace net = boost::asio;
using namespace net::experimental::awaitable_operators;

namespace {
constexpr auto use_tuple = net::as_tuple(net::use_awaitable);
}

EventQueue::EventQueue(const net::any_io_executor& executor, std::size_t capacity)
    : capacity_(capacity),
      readable_(std::make_shared<Signal>(executor, 1)),
      writable_(std::make_shared<Signal>(executor, 1)) {}

net::awaitable<bool> EventQueue::send(std::string event) {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (!receiver_open_) co_return false;
      if (events_.size() < capacity_) {
        // Moved only once there is room, so a sender that has to wait still holds its event for
        // the next try.
        events_.push_back(std::move(event));
        break;
      }
    }
    // The channel keeps one signal, so room made between the unlock and this wait still wakes the
    // sender.
    auto [ec] = co_await writable_->async_receive(use_tuple);
    if (ec) co_return false;  // cancelled: the sender is going away
  }
  readable_->try_send(boost::system::error_code{});
  co_return true;
}

net::awaitable<EventQueue::Next> EventQueue::receive(std::chrono::steady_clock::duration quiet_after) {
  // Armed once, outside the loop, so a wake-up that finds the queue empty does not extend the
  // wait.
  net::steady_timer quiet(co_await net::this_coro::executor, quiet_after);
  for (;;) {
    std::optional<std::string> event;
    {
      std::lock_guard lock(mutex_);
      // Events come before the closed check, so those queued before the sender closed are still
      // delivered.
      if (!events_.empty()) {
        event = std::move(events_.front());
        events_.pop_front();
      } else if (!sender_open_) {
        co_return Ended{};
      }
    }
    if (event) {
      writable_->try_send(boost::system::error_code{});
      co_return std::move(*event);
    }
    const auto woken = co_await (readable_->async_receive(use_tuple) || quiet.async_wait(use_tuple));
    // Either wait ends with an error only when the reader itself is being cancelled.
    if (woken.index() == 0) {
      if (std::get<0>(std::get<0>(woken))) co_return Ended{};
      continue;
    }
    if (std::get<0>(std::get<1>(woken))) co_return Ended{};
    co_return Quiet{};
  }
}

void EventQueue::close_sender(bool wake) {
  {
    std::lock_guard lock(mutex_);
    sender_open_ = false;
  }
  if (wake) readable_->try_send(boost::system::error_code{});
}

void EventQueue::close_receiver(bool wake) {
  {
    std::lock_guard lock(mutex_);
    receiver_open_ = false;
    // Nobody will take these events any more, and a waiting sender gets false at its next look.
    events_.clear();
  }
  if (wake) writable_->try_send(boost::system::error_code{});
}

bool EventQueue::receiver_open() const {
  std::lock_guard lock(mutex_);
  return receiver_open_;
}

std::size_t EventQueue::size() const {
  std::lock_guard lock(mutex_);
  return events_.size();
}

}  // namespace vt
