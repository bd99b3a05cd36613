#pragma once
#include "lib/runtime/blocking.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace vt {

// The runtime: one I/O context per worker thread (why: bench/README.md, "Why each worker thread
// has its own context"), and the process-wide pool of blocking threads for file, hashing and
// child-process work. The first context runs the program's own tasks and the live road, the last
// the player events feed (see road_strand), and these two stay warm (see warm_run); connections
// are spread over all of them. It is never shut down by the program; destruction stops and joins
// the workers and waits for blocking jobs that would resume a task here (tests rely on that).
class Runtime {
  // A context whose handlers can be dropped before it is destroyed: a task's frame on one context
  // may hold sockets and strands of another, so every context drops its tasks before any is
  // destroyed.
  class WorkerContext : public boost::asio::io_context {
   public:
    WorkerContext() : boost::asio::io_context(1) {}
    void drop_pending_work() { shutdown(); }
  };

 public:
  explicit Runtime(unsigned worker_threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The first context, for the listener and the program's tasks.
  boost::asio::io_context& io() { return *contexts_.front(); }
  boost::asio::any_io_executor executor() { return contexts_.front()->get_executor(); }
  boost::asio::thread_pool& blocking() { return blocking_pool(); }

  // The context that serves the next connection, in turn. Each is run by one thread, so its
  // executor orders a connection's work as a strand would.
  boost::asio::any_io_executor next_connection_executor();

 private:
  using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  std::vector<std::unique_ptr<WorkerContext>> contexts_;
  std::vector<WorkGuard> work_;
  std::vector<std::thread> threads_;
  std::atomic<std::size_t> next_{0};
};

// VANTORELLE_WORKER_THREADS when it is a positive whole number, else one per logical processor.
unsigned worker_threads_from_environment();

}  // namespace vt
