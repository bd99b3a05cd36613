#pragma once
#include "lib/base/lock_marks.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

// One finished event of a stream: a data line around a text that every stream of the same
// action shares, or a fixed text of the stream itself (`data` empty).
struct StreamEvent {
  std::shared_ptr<const std::string> data;  // written as "data: " + *data + "\n\n"
  std::string_view text;                    // written as it is; static storage

  std::size_t size() const;
  void append_to(std::string& out) const;
};

// A bounded queue of finished stream events between the task that makes them and the answer
// that writes them. An event holds its place from `send` until the writer `release`s it after
// its bytes went out, so at most `capacity` events wait for the client in all. Either end may go
// away: events queued before the sending end closed are still handed out; once the receiving
// end closed, sending fails at once.
class EventQueue {
 public:
  // Both ends wait on `executor`'s context, so its shutdown also ends their waits.
  EventQueue(const boost::asio::any_io_executor& executor, std::size_t capacity);

  // Waits while the queue is full; false when the receiving end is gone.
  boost::asio::awaitable<bool> send(StreamEvent event);
  // Queues the event only when nothing is queued or being written (a keep-alive needs no more).
  bool offer_when_idle(StreamEvent event);

  // Waits for events and moves every queued one into `batch` (which it clears first); false once
  // the sending end closed and everything was taken, or when the wait is cancelled.
  boost::asio::awaitable<bool> take(std::vector<StreamEvent>& batch);
  // The writer is done with `count` taken events: their places are free again.
  void release(std::size_t count);

  // Closing from a destructor must not wake the other end (its context may be shutting down, its
  // wait already gone): `wake` false only records it, and the other end sees it at its next look.
  void close_sender(bool wake = true);
  void close_receiver(bool wake = true);
  bool receiver_open() const;
  // Events queued or being written.
  std::size_t size() const;

 private:
  using Signal = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  const std::size_t capacity_;
  mutable Mutex mutex_;
  std::vector<StreamEvent> events_ GUARDED_BY(mutex_);  // swapped with the writer's batch
  std::size_t taken_ GUARDED_BY(mutex_) = 0;            // handed to the writer, not yet released
  bool sender_open_ GUARDED_BY(mutex_) = true;
  bool receiver_open_ GUARDED_BY(mutex_) = true;
  bool sender_waits_ GUARDED_BY(mutex_) = false;    // for room
  bool receiver_waits_ GUARDED_BY(mutex_) = false;  // for events
  // Wake-ups only, rung when the other end said it waits: the state is re-read under the lock
  // after each, so a stale one is harmless.
  std::shared_ptr<Signal> readable_;
  std::shared_ptr<Signal> writable_;
};

}  // namespace vt
