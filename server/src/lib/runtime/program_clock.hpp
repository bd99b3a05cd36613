#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/basic_waitable_timer.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

namespace vt {

// The clock that every protocol wait of the program reads (reply limits, keep-alives, boot and
// tool limits): the steady clock plus an offset that only tests move, and only forward, so that
// a test of a 150 s limit takes milliseconds instead of 150 s.
struct ProgramClock {
  using duration = std::chrono::steady_clock::duration;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<ProgramClock, duration>;
  static constexpr bool is_steady = true;

  static time_point now() noexcept;
};

// How long the reactor may sleep before a program timer is due: the real time left, except while
// a test has the clock, when it looks again every few milliseconds so that an advance is seen.
struct ProgramWaitTraits {
  static ProgramClock::duration to_wait_duration(const ProgramClock::duration& left);
  static ProgramClock::duration to_wait_duration(const ProgramClock::time_point& due);
};

// The program's timer. Arming it tells a test that has taken the clock over how long the wait is,
// so that the test advances the clock only once the program is waiting.
class ProgramTimer : public boost::asio::basic_waitable_timer<ProgramClock, ProgramWaitTraits> {
  using Base = boost::asio::basic_waitable_timer<ProgramClock, ProgramWaitTraits>;

 public:
  explicit ProgramTimer(const boost::asio::any_io_executor& executor) : Base(executor) {}
  ProgramTimer(const boost::asio::any_io_executor& executor, duration length) : Base(executor, length) {
    note_armed(length);
  }
  ProgramTimer(const boost::asio::any_io_executor& executor, time_point due) : Base(executor, due) {
    note_armed(due - clock_type::now());
  }

  std::size_t expires_after(const duration& length) {
    const std::size_t cancelled = Base::expires_after(length);
    note_armed(length);
    return cancelled;
  }
  std::size_t expires_at(const time_point& due) {
    const std::size_t cancelled = Base::expires_at(due);
    note_armed(due - clock_type::now());
    return cancelled;
  }

 private:
  static void note_armed(duration left) noexcept;
};

// Calls `attempt` until it succeeds, a short pause apart, for at most `limit` of program time:
// for a lock that another process holds, which may be stopped and so hold it for ever. The wait
// is armed like a ProgramTimer's, so that a test sees it begin and moves the clock past it.
bool retry_within(ProgramClock::duration limit, const std::function<bool()>& attempt);

// For tests only: taking the program's clock over, advancing it, and waiting until the program
// arms a wait. The program itself never calls these.

// From here on, armed waits are recorded and the reactor looks at the clock every few
// milliseconds. Forgets the waits recorded before.
void take_program_clock_for_tests();
// Back to plain waits; the clock keeps what it was advanced by (it never goes back).
void release_program_clock_for_tests();
void advance_program_clock_for_tests(ProgramClock::duration by);

// Blocks until the program has armed `nth` waits of `length` since the clock was taken (a wait
// counts when it had at most `length` and more than `length` - 1 s left when armed: an absolute
// deadline computed a moment earlier has a little less), or until `cap` of real time has passed.
[[nodiscard]] bool wait_for_armed_timer_for_tests(ProgramClock::duration length,
                                                  std::chrono::milliseconds cap, std::size_t nth = 1);
// Every wait armed since the clock was taken, as the time it had left, in order.
std::vector<ProgramClock::duration> armed_timers_for_tests();

}  // namespace vt
