#include "lib/runtime/blocking.hpp"

#include "lib/base/lock_marks.hpp"

#include <condition_variable>
#include <cstddef>

namespace vt {
namespace {

constexpr std::size_t blocking_threads = 4;

// Its functions, not JobCount's constructor and destructor, take the lock: clang's analysis
// does not look inside those.
class JobCounter {
 public:
  void add() {
    LockGuard lock(mutex_);
    ++jobs_;
  }
  void remove() {
    LockGuard lock(mutex_);
    if (--jobs_ == 0) idle_.notify_all();
  }
  void wait_idle() {
    UniqueLock lock(mutex_);
    idle_.wait(lock.for_wait(), [&]() REQUIRES(mutex_) { return jobs_ == 0; });
  }

 private:
  Mutex mutex_;
  std::condition_variable idle_;
  std::size_t jobs_ GUARDED_BY(mutex_) = 0;
};

JobCounter& job_counter() {
  // Leaked on purpose, like the pool: jobs may still finish while static objects are destroyed.
  static JobCounter* counter = new JobCounter;
  return *counter;
}

}  // namespace

boost::asio::thread_pool& blocking_pool() {
  static boost::asio::thread_pool* pool = new boost::asio::thread_pool(blocking_threads);
  return *pool;
}

void drain_blocking_pool() {
  job_counter().wait_idle();
}

namespace blocking_detail {

JobCount::JobCount() {
  job_counter().add();
}

JobCount::~JobCount() {
  if (counted_) job_counter().remove();
}

}  // namespace blocking_detail
}  // namespace vt
