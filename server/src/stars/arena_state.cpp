#include "stars/arena_state.hpp"

#include "lib/log/log.hpp"
#include "stars/command_args.hpp"
#include "stars/hidden_command.hpp"

#include <boost/asio/strand.hpp>

#include <cmath>

namespace vt {

json serialize_setup(const Setup& setup) {
  json out = json::object();
  out["busy"] = setup.busy;
  out["error"] = setup.error ? json(*setup.error) : json(nullptr);
  out["progress"] = setup.progress && std::isfinite(*setup.progress)
                        ? json(static_cast<double>(*setup.progress))
                        : json(nullptr);
  out["ready"] = setup.ready;
  out["step"] = setup.step;
  return out;
}

void set_setup_step(ArenaState& arena, std::string step, std::optional<float> progress) {
  std::lock_guard lock(arena.setup_mutex_);
  arena.setup_.step = std::move(step);
  arena.setup_.progress = progress;
}

void reset_arena_state(ArenaState& arena) {
  {
    std::lock_guard lock(arena.ticket_mutex_);
    arena.ticket_.reset();
  }
  TaskHandle running_setup;
  {
    std::lock_guard lock(arena.setup_mutex_);
    arena.setup_ = Setup{};
    ++arena.setup_generation_;
    // setup_alive_ stays: the task clears it itself once it has really ended.
    running_setup = arena.setup_task_;
  }
  running_setup.stop();
  std::optional<ArenaDevice> device;
  {
    std::lock_guard lock(arena.device_mutex_);
    device = std::exchange(arena.device_, std::nullopt);
  }
  // Child processes are waited for on a strand.
  if (device)
    start_task(boost::asio::make_strand(arena.executor), "stop arena game",
               stop_game_on_device(std::move(*device)));
}

bool is_current_setup(ArenaState& arena, std::uint64_t generation) {
  std::lock_guard lock(arena.setup_mutex_);
  return arena.setup_generation_ == generation;
}

boost::asio::awaitable<void> stop_game_on_device(ArenaDevice device) {
  // Bounded like every child: an adb that hangs must not live on for ever. The outcome is of
  // no interest.
  co_await run_hidden(hidden_command(device.adb)
                          .args(command_args("-s", device.serial, "shell", "am force-stop com.qrv.v53")),
                      std::chrono::seconds(30));
}

}  // namespace vt
