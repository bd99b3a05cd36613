/*
 * Passes texts from pushers to the link task under one mutex, with a notifier to wake a waiting
 * pop; closing stops new texts but leaves queued ones to be popped.
 */
#include "relay/outgoing_queue.hpp"

namespace vt {

namespace net = boost::asio;

bool OutgoingQueue::push(std::string text) {
  {
    LockGuard lock(mutex_);
    if (closed_) return false;
    texts_.push_back(std::move(text));
  }
  changed_.notify_all();
  return true;
}

void OutgoingQueue::close() {
  {
    LockGuard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

std::optional<std::string> OutgoingQueue::try_pop() {
  LockGuard lock(mutex_);
  if (texts_.empty()) return std::nullopt;
  std::string text = std::move(texts_.front());
  texts_.pop_front();
  return text;
}

net::awaitable<std::optional<std::string>> OutgoingQueue::pop() {
  for (;;) {
    // Armed before the queue is checked, so a push or close between the check and the wait still
    // wakes it.
    auto armed = co_await changed_.arm();
    {
      LockGuard lock(mutex_);
      if (!texts_.empty()) {
        std::string text = std::move(texts_.front());
        texts_.pop_front();
        co_return text;
      }
      if (closed_) co_return std::nullopt;
    }
    if (!co_await armed->wait()) co_return std::nullopt;
  }
}

}  // namespace vt
