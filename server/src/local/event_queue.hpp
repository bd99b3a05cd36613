#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

namespace vt {

// A bounded queue of finished stream events between the task that makes them and the answer
// that writes them. Either end may go away: events queued before the sending end closed are
// still handed out; once the receiving end closed, sending fails at once.
class EventQueue {
 public:
  // Both ends wait on `executor`'s context, so its shutdown also ends their waits.
  EventQueue(const boost::asio::any_io_executor& executor, std::size_t capacity);

  // Waits while the queue is full; false when the receiving end is gone.
  boost::asio::awaitable<bool> send(std::string event);

  struct Quiet {};  // nothing arrived within the wait
  struct Ended {};  // the sending end closed and every queued event was taken
  using Next = std::variant<std::string, Quiet, Ended>;
  // The next event, waiting at most `quiet_after`.
  boost::asio::awaitable<Next> receive(std::chrono::steady_clock::duration quiet_after);

  // Closing from a destructor must not wake the other end (its context may be shutting down, its
  // wait already gone): `wake` false only records it, and the other end sees it at its next look.
  void close_sender(bool wake = true);
  void close_receiver(bool wake = true);
  bool receiver_open() const;
  std::size_t size() const;

 private:
  using Signal = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<std::string> events_;  // guarded by mutex_
  bool sender_open_ = true;         // guarded by mutex_
  bool receiver_open_ = true;       // guarded by mutex_
  // Wake-ups only: the state is re-read under the lock after each, so a lost or stale one is harmless.
  std::shared_ptr<Signal> readable_;
  std::shared_ptr<Signal> writable_;
};

}  // namespace vt
