// Starting and stopping background tasks: a stop before, during and after a task's last wait,
// failures that stay in the log, and stops that cross the end of a task or of a hop between
// strands (run under the sanitizers, these show any touch of what an ended task owned).
#include "lib/runtime/background_task.hpp"

#include "lib/runtime/strand_hop.hpp"
#include "support/io_threads.hpp"
#include "support/log_capture.hpp"
#include "support/wait_until.hpp"

#include <gtest/gtest.h>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>

namespace vt::test {
namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;
using Gate = net::experimental::channel<void(boost::system::error_code)>;

// What a task did, written on its strand and read once its end has been seen.
struct Trace {
  bool passed_first = false;
  bool passed_last = false;
  std::atomic<int> ends{0};
  std::promise<TaskEnd> ended;
};

std::function<void(TaskEnd)> record_end(std::shared_ptr<Trace> trace) {
  return [trace](TaskEnd end) {
    if (trace->ends.fetch_add(1) == 0) trace->ended.set_value(end);
  };
}

// Waits at the first gate, then at the last gate (its last wait), then returns.
net::awaitable<void> two_waits(std::shared_ptr<Gate> first, std::shared_ptr<Gate> last,
                               std::shared_ptr<Trace> trace) {
  co_await first->async_receive(net::use_awaitable);
  trace->passed_first = true;
  co_await last->async_receive(net::use_awaitable);
  trace->passed_last = true;
}

// Runs `step` on `strand` and waits for it, so that the test knows where the task stands.
void on_strand(const net::any_io_executor& strand, std::function<void()> step) {
  std::promise<void> done;
  net::post(strand, [&] {
    step();
    done.set_value();
  });
  done.get_future().wait();
}

TEST(BackgroundTask, AStopBeforeDuringOrAfterTheLastWait) {
  enum class When { before_last, during_last, after_end };
  struct Case {
    When when;
    TaskEnd end;
    bool passed_first;
    bool passed_last;
  };
  const Case cases[] = {
      {When::before_last, TaskEnd::stopped, false, false},
      {When::during_last, TaskEnd::stopped, true, false},
      {When::after_end, TaskEnd::finished, true, true},
  };
  IoThreads io;
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.when));
    const net::any_io_executor strand = net::make_strand(io.io());
    auto first = std::make_shared<Gate>(strand, 1);
    auto last = std::make_shared<Gate>(strand, 1);
    auto trace = std::make_shared<Trace>();
    auto ended = trace->ended.get_future();
    const TaskHandle task = start_task(strand, "two waits", two_waits(first, last, trace), record_end(trace));

    if (c.when != When::before_last) {
      on_strand(strand, [&] { first->try_send(boost::system::error_code{}); });
      // The task passes the first gate on the strand before anything posted after this.
      on_strand(strand, [] {});
    }
    if (c.when == When::after_end) {
      on_strand(strand, [&] { last->try_send(boost::system::error_code{}); });
      ASSERT_EQ(ended.wait_for(hang_limit), std::future_status::ready);
    }
    task.stop();
    task.stop();  // a second stop changes nothing
    ASSERT_EQ(ended.wait_for(hang_limit), std::future_status::ready);
    EXPECT_EQ(ended.get(), c.end);
    on_strand(strand, [] {});  // every stop posted so far has been carried out
    EXPECT_EQ(trace->passed_first, c.passed_first);
    EXPECT_EQ(trace->passed_last, c.passed_last);
    EXPECT_EQ(trace->ends.load(), 1);
  }
}

TEST(BackgroundTask, WhatEscapesATaskIsLoggedWithItsNameAndGoesNoFurther) {
  LogCapture log;
  IoThreads io;
  const net::any_io_executor strand = net::make_strand(io.io());
  auto trace = std::make_shared<Trace>();
  auto ended = trace->ended.get_future();
  auto failing = []() -> net::awaitable<void> {
    co_await net::post(co_await net::this_coro::executor, net::use_awaitable);
    throw std::runtime_error("a defect");
  };
  start_task(strand, "failing task", failing(), record_end(trace));
  ASSERT_EQ(ended.wait_for(hang_limit), std::future_status::ready);
  EXPECT_EQ(ended.get(), TaskEnd::failed);
  bool logged = false;
  for (const auto& line : log.lines())
    logged = logged ||
             (line.find("failing task") != std::string::npos && line.find("a defect") != std::string::npos);
  EXPECT_TRUE(logged);

  // An end step that throws is logged too; the context goes on.
  auto after = std::make_shared<Trace>();
  auto after_ended = after->ended.get_future();
  start_task(strand, "throwing end", failing(), [](TaskEnd) { throw std::runtime_error("end step"); });
  start_task(
      strand, "next", []() -> net::awaitable<void> { co_return; }(), record_end(after));
  ASSERT_EQ(after_ended.wait_for(hang_limit), std::future_status::ready);
  EXPECT_EQ(after_ended.get(), TaskEnd::finished);
}

// A stop sent from another thread just as the task ends, many times over: the task ends once,
// stopped or finished, and the stop never reaches what the ended task left behind.
TEST(BackgroundTask, AStopThatCrossesTheEndOfATaskOrOfAHopTouchesNothing) {
  IoThreads io(3);
  for (const bool hop : {false, true}) {
    SCOPED_TRACE(hop ? "across a hop to another strand" : "on the task's strand");
    for (int round = 0; round < 300; ++round) {
      const net::any_io_executor strand = net::make_strand(io.io());
      const net::any_io_executor other = net::make_strand(io.io());
      auto trace = std::make_shared<Trace>();
      auto ended = trace->ended.get_future();
      auto short_wait = [](std::chrono::microseconds length) -> net::awaitable<void> {
        net::steady_timer timer(co_await net::this_coro::executor, length);
        co_await timer.async_wait(net::use_awaitable);
      };
      auto body = [](net::any_io_executor other, net::awaitable<void> wait,
                     bool hop) -> net::awaitable<void> {
        if (hop)
          co_await run_on(other, std::move(wait));
        else
          co_await std::move(wait);
      };
      const auto length = std::chrono::microseconds(round % 50);
      const TaskHandle task =
          start_task(strand, "short", body(other, short_wait(length), hop), record_end(trace));
      std::this_thread::yield();
      task.stop();
      ASSERT_EQ(ended.wait_for(hang_limit), std::future_status::ready);
      const TaskEnd end = ended.get();
      EXPECT_TRUE(end == TaskEnd::finished || end == TaskEnd::stopped);
      task.stop();
      on_strand(strand, [] {});
      on_strand(other, [] {});
      EXPECT_EQ(trace->ends.load(), 1);
    }
  }
}

TEST(BackgroundTask, AStopReachesAWaitOnTheOtherSideOfAHop) {
  IoThreads io;
  const net::any_io_executor strand = net::make_strand(io.io());
  const net::any_io_executor other = net::make_strand(io.io());
  auto gate = std::make_shared<Gate>(other, 1);  // never opened
  auto trace = std::make_shared<Trace>();
  auto ended = trace->ended.get_future();
  auto body = [](net::any_io_executor other, std::shared_ptr<Gate> gate,
                 std::shared_ptr<Trace> trace) -> net::awaitable<void> {
    co_await run_on(other,
                    [](std::shared_ptr<Gate> gate, std::shared_ptr<Trace> trace) -> net::awaitable<void> {
                      trace->passed_first = true;  // on the other strand now
                      co_await gate->async_receive(net::use_awaitable);
                    }(gate, trace));
    trace->passed_last = true;
  };
  const TaskHandle task = start_task(strand, "hop", body(other, gate, trace), record_end(trace));
  ASSERT_TRUE(wait_until([&] {
    bool waiting_there = false;
    on_strand(other, [&] { waiting_there = trace->passed_first; });
    return waiting_there;
  }));
  task.stop();
  ASSERT_EQ(ended.wait_for(hang_limit), std::future_status::ready);
  EXPECT_EQ(ended.get(), TaskEnd::stopped);
  EXPECT_FALSE(trace->passed_last);
}

}  // namespace
}  // namespace vt::test
