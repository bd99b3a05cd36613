#include "lib/bus/notifier.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace vt {

namespace net = boost::asio;

Notifier::Armed::Armed(Notifier& notifier, std::shared_ptr<Channel> channel)
    : notifier_(notifier), channel_(std::move(channel)) {}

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
  for (auto& waiter : waiters) ring(*waiter);
}

namespace {

// The io_context behind a wake-up's executor (a strand of one, or one's own executor).
const net::io_context* context_of(const Notifier::Channel::executor_type& executor) {
  if (const auto* strand = executor.target<net::strand<net::io_context::executor_type>>())
    return &strand->get_inner_executor().context();
  if (const auto* plain = executor.target<net::io_context::executor_type>()) return &plain->context();
  return nullptr;
}

}  // namespace

void ring(Notifier::Channel& channel) {
  const net::io_context* context = context_of(channel.get_executor());
  if (context && context->stopped()) return;
  channel.try_send(boost::system::error_code{});
}

}  // namespace vt
