#pragma once
// The program's clock in a test's hands: waits of seconds or minutes end as soon as the test has
// seen the program arm them and moved the clock past them.
#include "lib/runtime/program_clock.hpp"

#include <chrono>
#include <cstddef>

namespace vt::test {

class TakenClock {
 public:
  TakenClock() { take_program_clock_for_tests(); }
  ~TakenClock() { release_program_clock_for_tests(); }
  TakenClock(const TakenClock&) = delete;
  TakenClock& operator=(const TakenClock&) = delete;

  void advance(ProgramClock::duration by) { advance_program_clock_for_tests(by); }

  // Whether the program has armed its `nth` wait of `length` (the cap only ends a hang).
  [[nodiscard]] bool armed(ProgramClock::duration length, std::size_t nth = 1,
                           std::chrono::milliseconds cap = std::chrono::seconds(20)) {
    return wait_for_armed_timer_for_tests(length, cap, nth);
  }

  // Once the program has armed its `nth` wait of `length`, moves the clock by that much, so that
  // the wait is over; false when no such wait came.
  [[nodiscard]] bool run_out(ProgramClock::duration length, std::size_t nth = 1) {
    if (!armed(length, nth)) return false;
    advance(length);
    return true;
  }

  // Runs out each wait of `length` that the program arms, in turn, until `done` holds; for a
  // test that knows nothing is on its way any more, whichever wait the program is in. False when
  // `done` did not come within `cap`.
  template <typename Done>
  [[nodiscard]] bool run_out_until(ProgramClock::duration length, Done done,
                                   std::chrono::milliseconds cap = std::chrono::seconds(20)) {
    const auto give_up = std::chrono::steady_clock::now() + cap;
    std::size_t ran_out = 0;
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      if (armed(length, ran_out + 1, std::chrono::milliseconds(5))) {
        advance(length);
        ++ran_out;
      }
    }
    return true;
  }
};

}  // namespace vt::test
