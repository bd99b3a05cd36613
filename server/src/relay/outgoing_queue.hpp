#pragma once
#include "lib/base/lock_marks.hpp"
#include "lib/bus/notifier.hpp"

#include <boost/asio/awaitable.hpp>

#include <deque>
#include <memory>
#include <optional>
#include <string>

namespace vt {

// The unbounded first-in-first-out queue of texts for the live connection: pushing never
// waits; the link task pops. Once closed (the connection ended) pushes fail.
class OutgoingQueue {
 public:
  bool push(std::string text);
  void close();
  // The next text if one is queued, without waiting.
  std::optional<std::string> try_pop();
  // The next text, or nothing once the queue is closed and empty (or the wait was cancelled).
  boost::asio::awaitable<std::optional<std::string>> pop();

 private:
  Mutex mutex_;
  std::deque<std::string> texts_ GUARDED_BY(mutex_);
  bool closed_ GUARDED_BY(mutex_) = false;
  Notifier changed_;
};

}  // namespace vt
