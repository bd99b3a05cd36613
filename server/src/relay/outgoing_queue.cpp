#include "relay/outgoing_queue.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vt {

namespace net = boost::asio;

OutgoingQueue::OutgoingQueue() : signal_(net::system_executor(), 1) {}

bool OutgoingQueue::push(std::string text) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    texts_.push_back(std::move(text));
  }
  signal_.try_send(boost::system::error_code{});
  return true;
}

void OutgoingQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  signal_.try_send(boost::system::error_code{});
}

std::optional<std::string> OutgoingQueue::try_pop() {
  std::lock_guard lock(mutex_);
  if (texts_.empty()) return std::nullopt;
  std::string text = std::move(texts_.front());
  texts_.pop_front();
  return text;
}

net::awaitable<std::optional<std::string>> OutgoingQueue::pop() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (!texts_.empty()) {
        std::string text = std::move(texts_.front());
        texts_.pop_front();
        co_return text;
      }
      if (closed_) co_return std::nullopt;
    }
    auto [ec] = co_await signal_.async_receive(net::as_tuple(net::use_awaitable));
    if (ec) co_return std::nullopt;
  }
}

}  // namespace vt
