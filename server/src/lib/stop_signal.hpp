#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>

#include <functional>
#include <memory>
#include <mutex>

namespace vt {

// Stops one task from any thread. The task runs on `strand`; while it waits it names how to
// interrupt that wait (cancel a timer, close a socket), and after each wait it asks whether
// it was stopped. The interruption runs on the task's strand, where it cannot race the task.
class StopSignal : public std::enable_shared_from_this<StopSignal> {
 public:
  explicit StopSignal(boost::asio::any_io_executor strand) : strand_(std::move(strand)) {}

  void request_stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    boost::asio::post(strand_, [self = shared_from_this()] {
      std::function<void()> interrupt;
      {
        std::lock_guard lock(self->mutex_);
        interrupt = self->interrupt_;
      }
      if (interrupt) interrupt();
    });
  }

  bool stop_requested() const {
    std::lock_guard lock(mutex_);
    return stopped_;
  }

  // While the returned guard lives, a stop request runs `interrupt` (on the strand).
  class Guard {
   public:
    explicit Guard(StopSignal& signal) : signal_(signal) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      std::lock_guard lock(signal_.mutex_);
      signal_.interrupt_ = nullptr;
    }

   private:
    StopSignal& signal_;
  };
  [[nodiscard]] Guard interrupt_with(std::function<void()> interrupt) {
    std::lock_guard lock(mutex_);
    interrupt_ = std::move(interrupt);
    return Guard(*this);
  }

 private:
  boost::asio::any_io_executor strand_;
  mutable std::mutex mutex_;
  bool stopped_ = false;             // guarded by mutex_
  std::function<void()> interrupt_;  // guarded by mutex_
};

}  // namespace vt
