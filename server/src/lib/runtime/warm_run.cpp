#include "lib/runtime/warm_run.hpp"

#include <thread>

namespace vt {

namespace {

using Clock = std::chrono::steady_clock;

// Polls for up to `window`; true once a handler has run.
bool ran_within(boost::asio::io_context& context, std::chrono::microseconds window) {
  const auto until = Clock::now() + window;
  while (Clock::now() < until) {
    if (context.poll_one() > 0) return true;
    if (context.stopped()) return false;
    std::this_thread::yield();
  }
  return false;
}

}  // namespace

void run_warm(boost::asio::io_context& context, std::chrono::microseconds window) {
  // Looks only while work comes close together: sparse work would pay the whole window after every
  // handler and gain nothing.
  bool close_together = false;
  for (;;) {
    while (context.poll_one() > 0) {
    }
    if (context.stopped()) return;
    if (close_together && ran_within(context, window)) continue;
    const auto asleep = Clock::now();
    if (context.run_one() == 0) return;  // stopped
    close_together = Clock::now() - asleep < window;
  }
}

}  // namespace vt
