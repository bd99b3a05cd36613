#pragma once
#include "app/app_state.hpp"
#include "lib/http/http_types.hpp"

#include <string_view>

namespace vt {

// GET /api/session: the studio page's WebSocket; one session task per open socket.
boost::asio::awaitable<Response> session_upgrade(const AppState& state, Request& request);

// 1 to 64 bytes of a-z, 0-9 and '-'.
bool is_valid_game_id(std::string_view id);

}  // namespace vt
