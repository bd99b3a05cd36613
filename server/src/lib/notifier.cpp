/*
 * Wakes waiting coroutines by broadcast: arm registers a channel that holds one message, wait
 * receives from it, and notify_all sends to every registered one. A notification sent between arm
 * and wait stays buffered, so arm before checking the awaited state. The mutex guards the list of
 * waiters.
 */
#include "lib/notifier.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace vt {

namespace net = boost::asio;

Notifier::Armed::Armed(Notifier& notifier, std::shared_ptr<Channel> channel)
    : notifier_(notifier), channel_(std::move(channel)) {}

// Uses the notifier's mutex and list, so the Notifier must outlive each Armed.
Notifier::Armed::~Armed() {
  std::lock_guard lock(notifier_.mutex_);
  std::erase(notifier_.waiters_, channel_);
}

net::awaitable<bool> Notifier::Armed::wait() {
  auto [ec] = co_await channel_->async_receive(net::as_tuple(net::use_awaitable));
  co_return !ec;
}

net::awaitable<std::unique_ptr<Notifier::Armed>> Notifier::arm() {
  auto channel = std::make_shared<Channel>(co_await net::this_coro::executor, 1);
  {
    std::lock_guard lock(mutex_);
    waiters_.push_back(channel);
  }
  co_return std::make_unique<Armed>(*this, std::move(channel));
}

void Notifier::notify_all() {
  std::vector<std::shared_ptr<Channel>> waiters;
  {
    std::lock_guard lock(mutex_);
    waiters = waiters_;
  }
  // A channel still holding a message refuses another, so repeated notifications merge into one
  // wake-up.
  for (auto& waiter : waiters) waiter->try_send(boost::system::error_code{});
}

}  // namespace vt
