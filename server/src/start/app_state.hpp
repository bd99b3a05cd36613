#pragma once
#include "catalog/active_game.hpp"
#include "http/local_access.hpp"
#include "lib/bus/bus.hpp"
#include "relay/relay_state.hpp"
#include "stars/arena_state.hpp"
#include "start/server_config.hpp"

#include <memory>

namespace vt {

// What every route handler and layer receives: handles only, cheap to copy.
struct AppState {
  std::shared_ptr<const ServerConfig> config;
  std::shared_ptr<RelayState> relay;
  std::shared_ptr<LocalAccess> local;
  std::shared_ptr<GameLock> game;
  std::shared_ptr<Bus> game_events;
  std::shared_ptr<ArenaState> arena;
};

}  // namespace vt
