#include "lib/runtime/blocking.hpp"

#include "lib/base/lock_marks.hpp"

#include <condition_variable>
#include <cstddef>

namespace vt {
namespace {

constexpr std::size_t blocking_threads = 4;

struct JobCounter {
  Mutex mutex;
  std::condition_variable idle;
  std::size_t jobs GUARDED_BY(mutex) = 0;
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
  auto& counter = job_counter();
  UniqueLock lock(counter.mutex);
  counter.idle.wait(lock.for_wait(), [&]() REQUIRES(counter.mutex) { return counter.jobs == 0; });
}

namespace blocking_detail {

JobCount::JobCount() {
  auto& counter = job_counter();
  LockGuard lock(counter.mutex);
  ++counter.jobs;
}

JobCount::~JobCount() {
  if (!counted_) return;
  auto& counter = job_counter();
  LockGuard lock(counter.mutex);
  if (--counter.jobs == 0) counter.idle.notify_all();
}

}  // namespace blocking_detail
}  // namespace vt
