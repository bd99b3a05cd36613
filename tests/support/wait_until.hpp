#pragma once
// Waiting for an event in a test: asks until it holds. The limit only ends a hung test, so it is
// long enough for the busiest machine; no outcome depends on how fast the event comes.
#include <chrono>
#include <functional>
#include <thread>

namespace vt::test {

// The cap of every wait for an event that comes: it only ends a hung test.
inline constexpr std::chrono::seconds hang_limit{60};

// Says whether `done` came to hold within `limit`, asking it every `every`. The answer is the
// test's to check: a wait that ran out must fail the test where it ran out.
[[nodiscard]] inline bool wait_until(const std::function<bool()>& done,
                                     std::chrono::milliseconds limit = hang_limit,
                                     std::chrono::milliseconds every = std::chrono::milliseconds(5)) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(every);
  }
  return true;
}

}  // namespace vt::test
