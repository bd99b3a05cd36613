#pragma once
#include "app/app_state.hpp"
#include "lib/http/http_types.hpp"

#include <boost/asio/awaitable.hpp>

namespace vt {

// Deletion of the signed-in account. Each answers 401 "Not signed in." without a valid session,
// 400 for every other failure (the check's sentence or the relay's text). A JSON body is read
// before the session is looked at.

// GET /api/account/deletion: {deleteAfter} as the relay gave it (null when it gave none).
boost::asio::awaitable<Response> deletion_status(const AppState& state, Request& request);
// POST /api/account/deletion/request: DeletePassword {password}; {ok: true}. The relay proves
// its identity first.
boost::asio::awaitable<Response> request_deletion(const AppState& state, Request& request);
// POST /api/account/deletion/confirm: DeleteCode {code}; {deleteAfter, ok: true}.
boost::asio::awaitable<Response> confirm_deletion(const AppState& state, Request& request);
// POST /api/account/deletion/cancel: reads no body; {ok: true}.
boost::asio::awaitable<Response> cancel_deletion(const AppState& state, Request& request);

}  // namespace vt
