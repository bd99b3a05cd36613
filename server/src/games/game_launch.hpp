#pragma once
#include "app/app_state.hpp"
#include "lib/http/http_types.hpp"

#include <boost/asio/awaitable.hpp>

namespace vt {

// POST /api/games/{id}/launch: {"launchPath": "/api/play/<id>/"} for a web game, {"emulator": true}
// for the arena game.
boost::asio::awaitable<Response> launch_game(const AppState& state, Request& request);

// Whether the arena game is the running game (the arena's status route asks it).
bool arena_is_running(const AppState& state);

// POST /api/games/stop: no running game and no opened package; works while the relay link is down.
boost::asio::awaitable<Response> stop_game(const AppState& state, Request& request);

// POST /api/games/{id}/refresh: {"ok": true} when {id} is the running web game with its package open.
boost::asio::awaitable<Response> refresh_game(const AppState& state, Request& request);

}  // namespace vt
