#pragma once
#include "lib/blocking.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <thread>
#include <vector>

namespace vt {

// The multi-threaded runtime: worker threads for every task and request, and the process-wide
// pool of blocking threads for file, hashing and child-process work. It is never shut down by
// the program; destruction stops and joins the workers and waits for blocking jobs that would
// resume a task here (tests rely on that).
class Runtime {
 public:
  explicit Runtime(unsigned worker_threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& io() { return io_; }
  boost::asio::any_io_executor executor() { return io_.get_executor(); }
  boost::asio::thread_pool& blocking() { return blocking_pool(); }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

// VANTORELLE_WORKER_THREADS when it is a positive whole number, else one per logical processor.
unsigned worker_threads_from_environment();

}  // namespace vt
