#include "lib/runtime/background_task.hpp"

#include "lib/log/log.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include <exception>
#include <string>

namespace vt {

namespace net = boost::asio;

namespace detail {

struct TaskControl {
  TaskControl(net::any_io_executor strand, std::string_view name) : strand(std::move(strand)), name(name) {}

  const net::any_io_executor strand;
  const std::string name;
  // Touched on the strand only. The signal lives as long as anything that can emit it, and is
  // emitted only while the task runs: after its end, the handler Asio left in the slot is stale.
  net::cancellation_signal signal;
  bool running = true;
  bool stop_asked = false;
};

}  // namespace detail

namespace {

// A stopped wait throws the error of its kind of operation (aborted, channel cancelled, ...).
bool is_wait_error(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const boost::system::system_error&) {
    return true;
  } catch (...) {
    return false;
  }
}

void log_failure(const std::string& name, const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& defect) {
    log::error(log::server, "task failed", {{"detail", name}, {"error", defect.what()}});
  } catch (...) {
    log::error(log::server, "task failed", {{"detail", name}});
  }
}

}  // namespace

void TaskHandle::stop() const {
  if (!control_) return;
  net::post(control_->strand, [control = control_] {
    if (!control->running || control->stop_asked) return;
    control->stop_asked = true;
    control->signal.emit(net::cancellation_type::terminal);
  });
}

TaskHandle start_task(const net::any_io_executor& strand, std::string_view name, net::awaitable<void> body,
                      std::function<void(TaskEnd)> on_end) {
  auto control = std::make_shared<detail::TaskControl>(strand, name);
  auto ended = [control, on_end = std::move(on_end)](const std::exception_ptr& failure) {
    control->running = false;
    TaskEnd end = TaskEnd::finished;
    if (failure) {
      // A stopped task usually ends with the error its last wait threw.
      end = control->stop_asked && is_wait_error(failure) ? TaskEnd::stopped : TaskEnd::failed;
      if (end == TaskEnd::failed) log_failure(control->name, failure);
    } else if (control->stop_asked) {
      end = TaskEnd::stopped;
    }
    if (!on_end) return;
    try {
      on_end(end);
    } catch (...) {
      log_failure(control->name + " (end)", std::current_exception());
    }
  };
  net::co_spawn(strand, std::move(body),
                net::bind_cancellation_slot(control->signal.slot(), std::move(ended)));
  return TaskHandle(std::move(control));
}

}  // namespace vt
