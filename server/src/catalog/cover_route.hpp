#pragma once
#include "app/app_state.hpp"
#include "lib/http/http_types.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/url/url.hpp>

#include <string_view>

namespace vt {

// GET /api/games/{id}/cover?v=<version>: the admin service's cover (kept ten minutes under the id
// and v), else the content folder's covers/<id>.webp, .png or .jpg. ApiError 400 "Invalid game
// id." for an id that fails is_catalog_id, 404 "Not found." when no picture can be had.
boost::asio::awaitable<Response> get_cover(const AppState& state, Request& request);

// Where the admin service serves the cover of `id`: the catalogue address with the path
// /api/catalog-public/cover and the query id=<id> (form-encoded).
boost::urls::url admin_cover_url(const boost::urls::url& catalog_url, std::string_view id);

}  // namespace vt
