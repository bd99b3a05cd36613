#pragma once
#include "app/app_state.hpp"
#include "lib/http/http_types.hpp"

#include <boost/asio/awaitable.hpp>

namespace vt {

// POST /api/auth/login: body LoginRequest {email, password, remember_me}; 200 {displayName,
// email}, 409 for an address not confirmed yet, 401 for every other failure.
boost::asio::awaitable<Response> login(const AppState& state, Request& request);
// POST /api/auth/logout: always 200 {ok: true}.
boost::asio::awaitable<Response> logout(const AppState& state, Request& request);
// GET /api/account: {availability, displayName, email, link, serverIdentity}, or 401.
boost::asio::awaitable<Response> get_account(const AppState& state, Request& request);
// POST /api/relay/retry: restarts the link; {ok: true}, or 401.
boost::asio::awaitable<Response> retry_relay(const AppState& state, Request& request);

}  // namespace vt
