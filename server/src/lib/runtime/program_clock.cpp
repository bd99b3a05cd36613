#include "lib/runtime/program_clock.hpp"

#include "lib/base/lock_marks.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <thread>

namespace vt {

namespace {

using namespace std::chrono_literals;

// Read by every thread that arms or checks a program timer.
std::atomic<ProgramClock::rep> offset{0};
std::atomic<bool> taken_over{false};

// How often the reactor looks at the clock while a test has it.
constexpr ProgramClock::duration test_poll = 2ms;

struct ArmedWaits {
  Mutex mutex;
  std::condition_variable changed;
  std::vector<ProgramClock::duration> lengths GUARDED_BY(mutex);
};

ArmedWaits& armed_waits() {
  static ArmedWaits waits;
  return waits;
}

bool matches(ProgramClock::duration left, ProgramClock::duration length) {
  return left <= length && left > length - 1s;
}

// Tells a test that has the clock that the program waits this long.
void note_wait_armed(ProgramClock::duration left) noexcept {
  if (!taken_over.load(std::memory_order_acquire)) return;
  auto& waits = armed_waits();
  try {
    LockGuard lock(waits.mutex);
    waits.lengths.push_back(left);
  } catch (...) {
    return;  // a test that runs out of memory fails on its own
  }
  waits.changed.notify_all();
}

}  // namespace

ProgramClock::time_point ProgramClock::now() noexcept {
  const auto real = std::chrono::steady_clock::now().time_since_epoch();
  return time_point(real + duration(offset.load(std::memory_order_acquire)));
}

ProgramClock::duration ProgramWaitTraits::to_wait_duration(const ProgramClock::duration& left) {
  if (taken_over.load(std::memory_order_acquire)) return std::min(left, test_poll);
  return left;
}

ProgramClock::duration ProgramWaitTraits::to_wait_duration(const ProgramClock::time_point& due) {
  const auto now = ProgramClock::now();
  // The same guards against overflow as Asio's own wait traits.
  if (now + ProgramClock::duration::max() < due) return to_wait_duration(ProgramClock::duration::max());
  if (now + ProgramClock::duration::min() > due) return ProgramClock::duration::min();
  return to_wait_duration(due - now);
}

void ProgramTimer::note_armed(duration left) noexcept {
  note_wait_armed(left);
}

bool retry_within(ProgramClock::duration limit, const std::function<bool()>& attempt) {
  constexpr std::chrono::milliseconds pause{20};
  if (attempt()) return true;
  const auto due = ProgramClock::now() + limit;
  note_wait_armed(limit);  // only a wait that happens, so that a test counts the waits it causes
  do {
    if (ProgramClock::now() >= due) return false;
    std::this_thread::sleep_for(pause);
  } while (!attempt());
  return true;
}

void take_program_clock_for_tests() {
  auto& waits = armed_waits();
  LockGuard lock(waits.mutex);
  waits.lengths.clear();
  taken_over.store(true, std::memory_order_release);
}

void release_program_clock_for_tests() {
  taken_over.store(false, std::memory_order_release);
}

void advance_program_clock_for_tests(ProgramClock::duration by) {
  if (by > ProgramClock::duration::zero()) offset.fetch_add(by.count(), std::memory_order_acq_rel);
}

bool wait_for_armed_timer_for_tests(ProgramClock::duration length, std::chrono::milliseconds cap,
                                    std::size_t nth) {
  auto& waits = armed_waits();
  UniqueLock lock(waits.mutex);
  return waits.changed.wait_for(lock.for_wait(), cap, [&]() REQUIRES(waits.mutex) {
    return static_cast<std::size_t>(std::count_if(waits.lengths.begin(), waits.lengths.end(),
                                                  [&](auto left) { return matches(left, length); })) >= nth;
  });
}

std::vector<ProgramClock::duration> armed_timers_for_tests() {
  auto& waits = armed_waits();
  LockGuard lock(waits.mutex);
  return waits.lengths;
}

}  // namespace vt
