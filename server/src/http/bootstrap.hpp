#pragma once
#include "http/local_access.hpp"
#include "lib/http/http_types.hpp"

namespace vt {

// GET /auth/bootstrap?k=<launch key>: the one-time key becomes the vt_local cookie.
boost::asio::awaitable<Response> auth_bootstrap(LocalAccess& local, Request& request);

// GET /health.
boost::asio::awaitable<Response> health(Request& request);

}  // namespace vt
