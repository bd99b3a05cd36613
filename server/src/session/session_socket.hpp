#pragma once
#include "app/app_state.hpp"
#include "lib/http/http_types.hpp"

#include <cstddef>
#include <string_view>

namespace vt {

// GET /api/session: the studio page's WebSocket; one session task per open socket.
boost::asio::awaitable<Response> session_upgrade(const AppState& state, Request& request);

// 1 to 64 bytes of a-z, 0-9 and '-'.
bool is_valid_game_id(std::string_view id);

// For tests only: the session readers whose tasks are alive, and those of them that wait for the
// session to take the frame they read. The program itself never calls these.
namespace session_testing {
std::size_t readers_running();
std::size_t readers_waiting_for_room();
}  // namespace session_testing

}  // namespace vt
