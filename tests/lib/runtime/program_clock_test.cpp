// The program's clock: waits end in the order of their lengths as a test moves the clock, from
// several threads at once, and never before the clock has passed them.
#include "lib/runtime/program_clock.hpp"
#include "lib/base/lock_marks.hpp"
#include "support/io_threads.hpp"
#include "support/taken_clock.hpp"
#include "support/wait_until.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <vector>

namespace vt {
namespace {

using namespace std::chrono_literals;

TEST(ProgramClock, WaitsEndInTheOrderTheClockReachesThem) {
  test::TakenClock clock;
  Mutex mutex;
  std::condition_variable changed;
  std::vector<int> ended;  // guarded by mutex (a local takes no mark)
  test::IoThreads io(4);   // after what its handlers touch, so that it stops first
  // Minutes-long waits, armed the three ways the program arms them.
  ProgramTimer after_150(io.io().get_executor(), 150s);
  ProgramTimer after_100(io.io().get_executor());
  after_100.expires_after(100s);
  ProgramTimer after_20(io.io().get_executor());
  after_20.expires_at(ProgramClock::now() + 20s);
  auto note = [&](int seconds) {
    return [&, seconds](boost::system::error_code ec) {
      {
        LockGuard lock(mutex);
        ended.push_back(ec ? -seconds : seconds);
      }
      changed.notify_all();
    };
  };
  after_150.async_wait(note(150));
  after_100.async_wait(note(100));
  after_20.async_wait(note(20));
  ASSERT_TRUE(clock.armed(150s));
  ASSERT_TRUE(clock.armed(100s));
  ASSERT_TRUE(clock.armed(20s));
  // What has ended once `count` waits have (the cap only ends a hang).
  auto ended_once = [&](std::size_t count) {
    UniqueLock lock(mutex);
    changed.wait_for(lock.for_wait(), 20s, [&] { return ended.size() >= count; });
    return ended;
  };

  clock.advance(20s);
  EXPECT_EQ(ended_once(1), (std::vector<int>{20}));
  clock.advance(80s);
  EXPECT_EQ(ended_once(2), (std::vector<int>{20, 100}));  // the 150 s wait is 50 s from its end
  clock.advance(50s);
  EXPECT_EQ(ended_once(3), (std::vector<int>{20, 100, 150}));
}

TEST(ProgramClock, AdvancesOnlyForwardAndRecordsWhatWasArmed) {
  test::TakenClock clock;
  const auto before = ProgramClock::now();
  clock.advance(-5s);
  clock.advance(0s);
  EXPECT_GE(ProgramClock::now(), before);
  clock.advance(3600s);
  EXPECT_GE(ProgramClock::now() - before, 3600s);

  test::IoThreads io;
  ProgramTimer timer(io.io().get_executor(), 15s);
  timer.expires_after(30s);
  const auto armed = armed_timers_for_tests();
  EXPECT_EQ(armed, (std::vector<ProgramClock::duration>{15s, 30s}));
  EXPECT_FALSE(clock.armed(15s, 2, 0ms));
  EXPECT_FALSE(clock.armed(20s, 1, 0ms));  // 30 s is not "about 20 s"
}

TEST(ProgramClock, ManyThreadsArmWhileTheClockMoves) {
  test::TakenClock clock;
  constexpr int count = 64;
  std::atomic<int> ended{0};
  std::promise<void> done;
  test::IoThreads io(4);
  std::vector<std::unique_ptr<ProgramTimer>> timers;
  for (int i = 0; i < count; ++i) {
    auto strand = boost::asio::make_strand(io.io());
    timers.push_back(std::make_unique<ProgramTimer>(strand));
    boost::asio::post(strand, [&, timer = timers.back().get(), i] {
      timer->expires_after(std::chrono::seconds(1 + i % 8));
      timer->async_wait([&](boost::system::error_code ec) {
        if (!ec && ++ended == count) done.set_value();
      });
    });
  }
  auto finished = done.get_future();
  for (int step = 0; step < 20000 && finished.wait_for(1ms) != std::future_status::ready; ++step)
    clock.advance(100ms);
  ASSERT_EQ(finished.wait_for(test::hang_limit), std::future_status::ready);
  EXPECT_EQ(ended.load(), count);
}

}  // namespace
}  // namespace vt
