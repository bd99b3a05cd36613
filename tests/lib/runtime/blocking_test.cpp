// run_blocking: where the work runs, where the caller resumes, and what comes back.
#include "lib/runtime/blocking.hpp"

#include "lib/runtime/runtime.hpp"
#include "support/io_threads.hpp"
#include "support/wait_until.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace vt::test {
namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;

TEST(RunBlocking, RunsOnThePoolAndResumesOnTheCallersStrand) {
  IoThreads io(3);
  auto strand = net::make_strand(io.io());
  struct Seen {
    bool job_off_strand = false;
    bool job_on_other_thread = false;
    bool resumed_on_strand = false;
    int value = 0;
  };
  // The strand comes in as a parameter because a coroutine copies its parameters into its frame,
  // while captures would stay in the lambda object.
  auto task = [](net::strand<net::io_context::executor_type> strand) -> net::awaitable<Seen> {
    Seen seen;
    // Taken before the wait, as the strand may resume on another of the three threads afterwards.
    const auto caller = std::this_thread::get_id();
    // The job writes to `seen` by reference; the coroutine that owns it is suspended until the
    // job's result is back.
    seen.value = co_await run_blocking([&] {
      seen.job_off_strand = !strand.running_in_this_thread();
      seen.job_on_other_thread = std::this_thread::get_id() != caller;
      return 42;
    });
    // Asks the strand and not the thread id: any io thread may carry the strand on.
    seen.resumed_on_strand = strand.running_in_this_thread();
    co_return seen;
  };
  auto done = net::co_spawn(strand, task(strand), net::use_future);
  ASSERT_EQ(done.wait_for(hang_limit), std::future_status::ready);
  const Seen seen = done.get();
  EXPECT_EQ(seen.value, 42);
  EXPECT_TRUE(seen.job_off_strand);
  EXPECT_TRUE(seen.job_on_other_thread);
  EXPECT_TRUE(seen.resumed_on_strand);
}

TEST(RunBlocking, GivesVoidMoveOnlyAndThrownResults) {
  IoThreads io;
  std::atomic<int> calls = 0;
  auto task = [](std::atomic<int>& calls) -> net::awaitable<std::string> {
    co_await run_blocking([&calls] { ++calls; });
    // A unique_ptr cannot be copied, so this compiles only if the result is moved all the way out.
    auto owned = co_await run_blocking([] { return std::make_unique<std::string>("moved"); });
    try {
      // Without `-> int` the lambda would return void; this way a job that owes a value throws
      // instead.
      co_await run_blocking([]() -> int { throw std::runtime_error("a defect"); });
    } catch (const std::runtime_error& defect) {
      co_return *owned + " " + defect.what() + " " + std::to_string(calls.load());
    }
    // Reached only if the exception got lost, and then the comparison below fails.
    co_return "no exception";
  };
  EXPECT_EQ(io.run(task(calls)), "moved a defect 1");
}

// The caller's context stays busy while its only task waits on the pool, and a runtime that is
// destroyed meanwhile waits for the job instead of leaving it a dead context to resume.
TEST(RunBlocking, KeepsTheCallersContextAliveUntilTheJobIsBack) {
  // No work guard here: run() returns as soon as nothing is outstanding, so the pending job alone
  // has to hold it, or `finished` would still be false.
  net::io_context alone;
  bool finished = false;
  net::co_spawn(
      alone,
      [&finished]() -> net::awaitable<void> {
        co_await run_blocking([] { std::this_thread::sleep_for(100ms); });
        finished = true;
      },
      net::detached);
  alone.run();  // returns only once the task is over
  EXPECT_TRUE(finished);

  // Declared outside the block, since the job still writes it while the runtime is being
  // destroyed.
  std::atomic<bool> job_ended = false;
  std::promise<void> job_began;
  const auto started = std::chrono::steady_clock::now();
  {
    Runtime runtime(1);
    net::co_spawn(
        runtime.executor(),
        [&job_ended, &job_began]() -> net::awaitable<void> {
          co_await run_blocking([&job_ended, &job_began] {
            job_began.set_value();
            std::this_thread::sleep_for(200ms);
            // Set after the sleep, so it reads true below only if the destructor waited for the
            // job.
            job_ended = true;
          });
        },
        net::detached);
    // The runtime goes away while the job runs.
    ASSERT_EQ(job_began.get_future().wait_for(hang_limit), std::future_status::ready);
  }
  EXPECT_TRUE(job_ended);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
}

}  // namespace
}  // namespace vt::test
