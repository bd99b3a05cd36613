#pragma once
#include "lib/runtime/blocking.hpp"

#include <gtest/gtest.h>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace vt::test {

// An io_context run by a few threads for the life of a test, like the program's runtime.
class IoThreads {
 public:
  explicit IoThreads(unsigned count = 2) : work_(io_.get_executor()) {
    for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~IoThreads() {
    work_.reset();
    io_.stop();
    for (auto& thread : threads_) thread.join();
    // A blocking job still holds this context's executor until it is done; as the runtime does,
    // the context goes only after them.
    drain_blocking_pool();
  }
  IoThreads(const IoThreads&) = delete;
  IoThreads& operator=(const IoThreads&) = delete;

  boost::asio::io_context& io() { return io_; }

  // Runs `task` there, on a strand of its own as every task of the program runs, and waits at
  // most `limit` for its value; nothing (and a test failure) when it did not end in time.
  template <typename T>
  std::optional<T> run(boost::asio::awaitable<T> task,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto future =
        boost::asio::co_spawn(boost::asio::make_strand(io_), std::move(task), boost::asio::use_future);
    if (future.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << "the task did not end within " << limit.count() << " ms";
      return std::nullopt;
    }
    return future.get();
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace vt::test
