#include "lib/bus/notifier.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>

namespace vt {

namespace net = boost::asio;

Notifier::Armed::Armed(Notifier& notifier, std::shared_ptr<Channel> channel)
    : notifier_(notifier), channel_(std::move(channel)) {}

Notifier::Armed::~Armed() {
  notifier_.forget(channel_);
}

net::awaitable<bool> Notifier::Armed::wait() {
  auto [ec] = co_await channel_->async_receive(net::as_tuple(net::use_awaitable));
  co_return !ec;
}

net::awaitable<std::unique_ptr<Notifier::Armed>> Notifier::arm() {
  auto channel = make_wake(co_await net::this_coro::executor);
  {
    LockGuard lock(mutex_);
    waiters_.push_back(channel);
  }
  co_return std::make_unique<Armed>(*this, std::move(channel));
}

void Notifier::forget(const std::shared_ptr<Channel>& channel) {
  LockGuard lock(mutex_);
  std::erase(waiters_, channel);
}

void Notifier::notify_all() {
  std::vector<std::shared_ptr<Channel>> waiters;
  {
    LockGuard lock(mutex_);
    waiters = waiters_;
  }
  for (auto& waiter : waiters) ring(*waiter);
}

namespace {

// Marks a context whose services have begun to shut down. It is added to the context after the
// wake-up channels' own service, and a context shuts its services down newest first, so the mark
// is set before that service drops the waits it holds.
class ContextEnding final : public net::execution_context::service {
 public:
  using key_type = ContextEnding;
  static inline net::execution_context::id id;  // NOLINT: Asio finds a service by this member

  explicit ContextEnding(net::execution_context& context) : net::execution_context::service(context) {}
  bool ended() const { return ended_.load(std::memory_order_acquire); }

 private:
  void shutdown() override { ended_.store(true, std::memory_order_release); }
  std::atomic<bool> ended_{false};
};

net::execution_context& context_of(const Notifier::Channel::executor_type& executor) {
  return net::query(executor, net::execution::context);
}

}  // namespace

std::shared_ptr<Notifier::Channel> make_wake(const Notifier::Channel::executor_type& executor) {
  auto channel = std::make_shared<Notifier::Channel>(executor, 1);
  net::use_service<ContextEnding>(context_of(executor));
  return channel;
}

void ring(Notifier::Channel& channel) {
  auto& context = context_of(channel.get_executor());
  if (net::has_service<ContextEnding>(context) && net::use_service<ContextEnding>(context).ended()) return;
  channel.try_send(boost::system::error_code{});
}

}  // namespace vt
