#pragma once
#include "lib/base/lock_marks.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include <memory>
#include <vector>

namespace vt {

// Wakes coroutines that wait for a change of some shared state. A waiter arms first, then
// checks the state, then waits, so a change made after arming is never missed. Each wait
// uses a channel on the waiter's own executor, which therefore cleans it up when it goes.
class Notifier {
 public:
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

  class Armed {
   public:
    Armed(Notifier& notifier, std::shared_ptr<Channel> channel);
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;
    ~Armed();
    // Ends at the first notification since arming (or since the last wait); false when cancelled.
    boost::asio::awaitable<bool> wait();
    // The wake-up channel, for other sources that should end the same wait.
    const std::shared_ptr<Channel>& channel() const { return channel_; }

   private:
    Notifier& notifier_;
    std::shared_ptr<Channel> channel_;
  };

  // Registers the calling coroutine as a waiter.
  boost::asio::awaitable<std::unique_ptr<Armed>> arm();
  void notify_all();

 private:
  // An armed wait's end (from a destructor, which clang's analysis does not look inside).
  void forget(const std::shared_ptr<Channel>& channel);

  Mutex mutex_;
  std::vector<std::shared_ptr<Channel>> waiters_ GUARDED_BY(mutex_);
};

// Makes a wake-up channel on `executor`. Every wake-up channel is made here, so that ring() can
// tell when the channel's context has begun to end.
std::shared_ptr<Notifier::Channel> make_wake(const Notifier::Channel::executor_type& executor);

// Rings a wake-up channel; every wake-up of the program goes through here. A channel whose
// context has begun to end is left alone: the end drops the waits a channel holds without
// marking it empty, so that a send would then reach a wait that is gone (a destructor of a task
// torn down with its context may still ring).
void ring(Notifier::Channel& channel);

}  // namespace vt
