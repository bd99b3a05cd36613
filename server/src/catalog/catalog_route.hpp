#pragma once
#include "app/app_state.hpp"
#include "lib/http/http_types.hpp"

#include <boost/asio/awaitable.hpp>

namespace vt {

// GET /api/catalog: the content folder's catalogue, with the admin service's metadata merged in
// when it answers over https, the internal members removed and "playable" set on every game.
// ApiError 404 "Not found." when catalog.json cannot be read, 400 "Invalid data." when it is
// not JSON.
boost::asio::awaitable<Response> get_catalog(const AppState& state, Request& request);

}  // namespace vt
