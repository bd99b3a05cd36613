/*
 * Keeps what the arena shares between requests and the set-up task: the ticket, the set-up's
 * status and the device, each behind its own mutex. A launch claims the set-up and gets a
 * generation number, which the task hands back when it stores its device or its outcome. A reset
 * raises the number, so such calls from an older set-up change nothing, and it stops both the task
 * and the game on the device. A new claim is refused until the old task has really ended.
 */
#include "arena/arena_state.hpp"

#include "lib/log/log.hpp"
#include "lib/process/command_args.hpp"
#include "lib/process/hidden_command.hpp"

#include <boost/asio/strand.hpp>

#include <cmath>

namespace vt {

json serialize_setup(const Setup& setup) {
  json out = json::object();
  out["busy"] = setup.busy;
  out["error"] = setup.error ? json(*setup.error) : json(nullptr);
  // JSON has no NaN or infinity, so such a progress is sent as null, like a missing one.
  out["progress"] = setup.progress && std::isfinite(*setup.progress)
                        ? json(static_cast<double>(*setup.progress))
                        : json(nullptr);
  out["ready"] = setup.ready;
  out["step"] = setup.step;
  return out;
}

void ArenaState::reset() {
  {
    LockGuard lock(ticket_mutex_);
    ticket_.reset();
  }
  TaskHandle running_setup;
  {
    LockGuard lock(setup_mutex_);
    setup_ = Setup{};
    // A set-up claimed in generation 4 that ends after this made it 5 finds the numbers unequal in
    // end_setup and leaves the emptied Setup alone.
    ++setup_generation_;
    // setup_alive_ stays: the task clears it itself once it has really ended.
    running_setup = setup_task_;
  }
  running_setup.stop();
  std::optional<ArenaDevice> device;
  {
    LockGuard lock(device_mutex_);
    // Taken out and cleared in one step under the lock, so two resets cannot both stop the game on
    // the same device.
    device = std::exchange(device_, std::nullopt);
  }
  // Child processes are waited for on a strand.
  if (device)
    start_task(boost::asio::make_strand(executor), "stop arena game",
               stop_game_on_device(std::move(*device)));
}

std::optional<GameTicket> ArenaState::ticket() const {
  LockGuard lock(ticket_mutex_);
  return ticket_;
}

void ArenaState::set_ticket(GameTicket ticket) {
  LockGuard lock(ticket_mutex_);
  ticket_ = std::move(ticket);
}

void ArenaState::forget_ticket() {
  LockGuard lock(ticket_mutex_);
  ticket_.reset();
}

Setup ArenaState::setup() const {
  LockGuard lock(setup_mutex_);
  return setup_;
}

void ArenaState::set_setup_step(std::string step, std::optional<float> progress) {
  LockGuard lock(setup_mutex_);
  setup_.step = std::move(step);
  setup_.progress = progress;
}

std::optional<std::uint64_t> ArenaState::claim_setup(std::string first_step) {
  LockGuard lock(setup_mutex_);
  // Test and marking share one lock, so of two launches at once only one gets the claim. After a
  // reset `busy` is false, and `setup_alive_` alone holds off a new launch while the stopped task
  // winds down.
  if (setup_.busy || setup_alive_) return std::nullopt;
  setup_.step = std::move(first_step);
  setup_.progress.reset();
  setup_.error.reset();
  setup_.busy = true;
  setup_.ready = false;
  setup_alive_ = true;
  return setup_generation_;
}

void ArenaState::end_setup(std::uint64_t generation, std::string step, std::optional<std::string> error) {
  LockGuard lock(setup_mutex_);
  if (setup_generation_ != generation) return;
  setup_.busy = false;
  setup_.progress.reset();
  // With an error, `ready` keeps the false that claim_setup gave it.
  if (error) {
    setup_.error = std::move(error);
  } else {
    setup_.ready = true;
  }
  setup_.step = std::move(step);
}

void ArenaState::keep_setup_task(std::uint64_t generation, const TaskHandle& task) {
  LockGuard lock(setup_mutex_);
  // A set-up that has ended already (it never waits before its first step) has cleared the
  // flag; its handle is not kept.
  if (setup_alive_) setup_task_ = task;
  // A reset between the claim and this call could not stop the task, as its handle was not stored
  // yet, so the stop is made up for here.
  if (setup_generation_ != generation) task.stop();
}

void ArenaState::setup_task_ended(std::uint64_t generation, bool failed) {
  LockGuard lock(setup_mutex_);
  // A task that failed may not have reached end_setup; without this, `busy` would stay true and
  // block later launches.
  if (failed && setup_generation_ == generation) {
    setup_.busy = false;
    setup_.progress.reset();
  }
  setup_task_ = TaskHandle();
  setup_alive_ = false;
}

bool ArenaState::setup_task_alive() const {
  LockGuard lock(setup_mutex_);
  return setup_alive_;
}

void ArenaState::set_setup_for_tests(Setup setup) {
  LockGuard lock(setup_mutex_);
  setup_ = std::move(setup);
}

void ArenaState::set_setup_alive_for_tests(bool alive) {
  LockGuard lock(setup_mutex_);
  setup_alive_ = alive;
}

std::optional<ArenaDevice> ArenaState::device() const {
  LockGuard lock(device_mutex_);
  return device_;
}

void ArenaState::set_device_for_tests(ArenaDevice device) {
  LockGuard lock(device_mutex_);
  device_ = std::move(device);
}

bool ArenaState::remember_device(std::uint64_t generation, ArenaDevice device) {
  // Held until the device is stored. As reset raises the generation under this mutex before it
  // takes the device, it either finds this device or makes the check below refuse it. Code that
  // needs both mutexes must lock in this order.
  LockGuard setup_lock(setup_mutex_);
  if (setup_generation_ != generation) return false;
  LockGuard device_lock(device_mutex_);
  device_ = std::move(device);
  return true;
}

boost::asio::awaitable<void> stop_game_on_device(ArenaDevice device) {
  // Bounded like every child: an adb that hangs must not live on for ever. The outcome is of
  // no interest.
  co_await run_hidden(hidden_command(device.adb)
                          .args(command_args("-s", device.serial, "shell", "am force-stop com.qrv.v53")),
                      std::chrono::seconds(30));
}

}  // namespace vt
