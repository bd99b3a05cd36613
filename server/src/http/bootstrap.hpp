#pragma once
#include "lib/http/http_types.hpp"
#include "start/app_state.hpp"

namespace vt {

// GET /auth/bootstrap?k=<launch key>: the one-time key becomes the vt_local cookie.
boost::asio::awaitable<Response> auth_bootstrap(const AppState& state, Request& request);

// GET /health.
boost::asio::awaitable<Response> health(const AppState& state, Request& request);

}  // namespace vt
