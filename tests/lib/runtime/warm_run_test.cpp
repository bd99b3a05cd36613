// A warm context: it runs what is posted whether it is still looking for work or asleep, in order
// and on its own thread, and it ends however its context stops.
#include "lib/runtime/warm_run.hpp"

#include "support/wait_until.hpp"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace vt {
namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;

TEST(WarmRun, RunsWhatIsPostedWhileLookingAndAfterFallingAsleep) {
  net::io_context context(1);
  auto guard = net::make_work_guard(context);
  std::thread worker([&] { run_warm(context, 20ms); });

  std::vector<int> ran;  // touched on the worker only, read after the join
  std::vector<std::thread::id> threads;
  const auto record = [&](int step) {
    ran.push_back(step);
    threads.push_back(std::this_thread::get_id());
  };
  // Two handlers a moment apart, the second within the window of the first; then one long after
  // the window has passed, which finds the thread asleep.
  net::post(context, [&] { record(1); });
  std::this_thread::sleep_for(2ms);
  net::post(context, [&] { record(2); });
  std::this_thread::sleep_for(100ms);
  std::promise<void> last;
  net::post(context, [&] {
    record(3);
    last.set_value();
  });
  ASSERT_EQ(last.get_future().wait_for(test::hang_limit), std::future_status::ready);

  const auto worker_id = worker.get_id();
  guard.reset();
  worker.join();  // out of work: it ends as run() would
  EXPECT_EQ(ran, (std::vector{1, 2, 3}));
  EXPECT_EQ(threads, (std::vector<std::thread::id>(3, worker_id)));
}

TEST(WarmRun, EndsWhenItsContextStopsWhileLookingOrAsleep) {
  for (const auto pause : {0ms, 100ms}) {  // stopped within the window, and after it
    net::io_context context(1);
    auto guard = net::make_work_guard(context);
    std::promise<void> ran;
    net::post(context, [&] { ran.set_value(); });
    auto worker = std::async(std::launch::async, [&] { run_warm(context, 50ms); });
    ASSERT_EQ(ran.get_future().wait_for(test::hang_limit), std::future_status::ready);
    std::this_thread::sleep_for(pause);
    context.stop();
    EXPECT_EQ(worker.wait_for(test::hang_limit), std::future_status::ready) << pause.count() << " ms";
  }
}

std::chrono::nanoseconds cpu_time_of(std::thread& thread) {
  clockid_t clock{};
  timespec spent{};
  if (pthread_getcpuclockid(thread.native_handle(), &clock) != 0 || clock_gettime(clock, &spent) != 0)
    ADD_FAILURE() << "no processor time for the worker";
  return std::chrono::seconds(spent.tv_sec) + std::chrono::nanoseconds(spent.tv_nsec);
}

TEST(WarmRun, SparseWorkCostsNoLooking) {
  net::io_context context(1);
  auto guard = net::make_work_guard(context);
  std::thread worker([&] { run_warm(context, 2ms); });
  // Handlers further apart than the window: looking for 2 ms after each of 40 would take 80 ms of
  // processor time; sleeping between them takes next to none.
  std::atomic<int> ran{0};
  const auto before = cpu_time_of(worker);
  for (int i = 0; i < 40; ++i) {
    net::post(context, [&] { ++ran; });
    std::this_thread::sleep_for(6ms);
  }
  const auto spent = cpu_time_of(worker) - before;
  guard.reset();
  worker.join();
  EXPECT_EQ(ran.load(), 40);
  // Half of what looking would cost: a slow or sanitized build spends more on each handler, never
  // the 80 ms.
  EXPECT_LT(spent, 40ms);
}

}  // namespace
}  // namespace vt
