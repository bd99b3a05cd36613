#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <functional>
#include <memory>
#include <string_view>

namespace vt {

// How a background task ended, as its end step is told.
enum class TaskEnd {
  finished,  // its body returned
  stopped,   // its starter stopped it
  failed,    // something escaped its body; that is logged with the task's name
};

namespace detail {
struct TaskControl;
}

// What stops one background task, held by whoever started it. A stop is carried out on the task's
// strand as an Asio terminal cancellation of whatever the task waits for, and of every wait after
// it; it reaches the task only while the task still runs, so stopping a task that has ended (or an
// empty handle) does nothing. Copies stop the same task; any thread may stop it.
class TaskHandle {
 public:
  TaskHandle() = default;
  void stop() const;

 private:
  friend TaskHandle start_task(const boost::asio::any_io_executor&, std::string_view,
                               boost::asio::awaitable<void>, std::function<void(TaskEnd)>);
  explicit TaskHandle(std::shared_ptr<detail::TaskControl> control) : control_(std::move(control)) {}
  std::shared_ptr<detail::TaskControl> control_;
};

// Starts `body` on `strand` (a strand, or the executor of a context that one thread runs: the task,
// its stop and its end all meet there). Nothing that escapes the body goes further than the log.
// `on_end`, when given, runs exactly once on the strand after the body has ended (also when it
// was stopped before it began), and is the place for the task's end steps.
TaskHandle start_task(const boost::asio::any_io_executor& strand, std::string_view name,
                      boost::asio::awaitable<void> body, std::function<void(TaskEnd)> on_end = {});

// For a wait that a cancellation does not reach (a name lookup, Beast's WebSocket handshake):
// until the next wait of the calling task completes, a stop of that task runs `interrupt` (on its
// strand) instead, which must end the wait (close the socket, cancel the resolver). Await that
// wait with `past_cancellation()`, so that it leaves the task's slot to `interrupt`. Use as
// `interrupt_on_stop(co_await this_coro::cancellation_state, ...)`.
template <typename Interrupt>
void interrupt_on_stop(boost::asio::cancellation_state state, Interrupt interrupt) {
  if (state.slot().is_connected())
    state.slot().assign([interrupt](boost::asio::cancellation_type_t) mutable { interrupt(); });
}
inline auto past_cancellation() {
  return boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(),
                                             boost::asio::as_tuple(boost::asio::use_awaitable));
}

}  // namespace vt
