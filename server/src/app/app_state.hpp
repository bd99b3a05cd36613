#pragma once
#include <memory>

namespace vt {

// Declared only: a handler includes the states it reads itself, so that a change to one state
// rebuilds its readers and nothing else.
struct ServerConfig;
class RelayState;
class LocalAccess;
class GameLock;
class Bus;
class ArenaState;

// What every route handler receives: handles only, cheap to copy.
struct AppState {
  std::shared_ptr<const ServerConfig> config;
  std::shared_ptr<RelayState> relay;
  std::shared_ptr<LocalAccess> local;
  std::shared_ptr<GameLock> game;
  std::shared_ptr<Bus> game_events;
  std::shared_ptr<ArenaState> arena;
};

}  // namespace vt
