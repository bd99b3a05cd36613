#pragma once
#include "app/app_state.hpp"
#include "lib/http/http_types.hpp"

#include <cstddef>
#include <string_view>

namespace vt {

// GET /api/session: the studio page's WebSocket; one session task per open socket.
boost::asio::awaitable<Response> session_upgrade(const AppState& state, Request& request);

// For tests only: the session readers whose tasks are alive, and those of them that wait for the
// session to take the frame they read. The program itself never calls these.
std::size_t session_readers_running_for_tests();
std::size_t session_readers_waiting_for_room_for_tests();

}  // namespace vt
