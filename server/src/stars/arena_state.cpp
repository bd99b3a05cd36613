#include "stars/arena_state.hpp"

#include <cmath>

namespace vt {

json serialize_setup(const Setup& setup) {
  json out = json::object();
  out["busy"] = setup.busy;
  out["error"] = setup.error ? json(*setup.error) : json(nullptr);
  out["progress"] = setup.progress && std::isfinite(*setup.progress) ? json(static_cast<double>(*setup.progress))
                                                                      : json(nullptr);
  out["ready"] = setup.ready;
  out["step"] = setup.step;
  return out;
}

std::optional<ArenaDevice> reset_arena_state(ArenaState& arena) {
  {
    std::lock_guard lock(arena.ticket_mutex_);
    arena.ticket_.reset();
  }
  {
    std::lock_guard lock(arena.setup_mutex_);
    arena.setup_ = Setup{};
  }
  std::lock_guard lock(arena.device_mutex_);
  return std::exchange(arena.device_, std::nullopt);
}

}  // namespace vt
