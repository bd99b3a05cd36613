#pragma once
#include "app/app_state.hpp"
#include "lib/http/http_types.hpp"

#include <boost/asio/awaitable.hpp>

namespace vt {

// The object sent to POST /v1/settings for a settings body: `safeHp` (1,000 to 16,000,000) and
// `matchMinutes` (5 to 45), each when present and not null, as unsigned JSON integers. Throws
// ApiError 400 for the first bad member, or when there is nothing to send.
json arena_settings_update(const json& body);

// Whether the arena is the running game. The running game's folder knows it, and that folder
// includes this one (a launch of the arena starts its set-up), so it is handed in.
using ArenaRunning = bool (*)(const AppState& state);

// GET /api/games/qorva-stars/status: {"server": <the game server's status, null or
// {"error": ...}>, "setup": <the set-up status>}; the game server is asked only while
// `arena_running` says so. Never fails because of the game server.
boost::asio::awaitable<Response> arena_status(const AppState& state, Request& request,
                                              ArenaRunning arena_running);

// POST /api/games/qorva-stars/settings: {"matchMinutes", "ok": true, "safeHp"} as the game
// server answered. Throws ApiError 400 for bad input, 503 when the call failed.
boost::asio::awaitable<Response> update_arena_settings(const AppState& state, Request& request);

}  // namespace vt
