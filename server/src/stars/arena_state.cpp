#include "stars/arena_state.hpp"

#include "lib/log.hpp"
#include "lib/spawn.hpp"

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
  {
    std::lock_guard lock(arena.setup_mutex_);
    arena.setup_ = Setup{};
  }
  std::optional<ArenaDevice> device;
  {
    std::lock_guard lock(arena.device_mutex_);
    device = std::exchange(arena.device_, std::nullopt);
  }
  if (device) spawn_logged(arena.executor, stop_game_on_device(std::move(*device)), "stop arena game");
}

boost::asio::awaitable<void> stop_game_on_device(ArenaDevice device) {
  // The emulator's commands do not exist on this platform, so there is no game to stop.
  log::debug(log::stars, "no emulator command to stop the game with", {{"detail", device.serial}});
  co_return;
}

}  // namespace vt
