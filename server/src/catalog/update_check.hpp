#pragma once
#include "app/app_state.hpp"
#include "lib/http/http_types.hpp"

#include <boost/asio/awaitable.hpp>

#include <string_view>

namespace vt {

// GET /api/update: {"current": <this program's version>, "url": ..., "version": ...} from the
// admin service's version endpoint, or from the content folder's update.json when that does not
// answer. ApiError 400 "Invalid update client.", 404 "Not found." (no update.json), 400 "Invalid
// data." (the chosen text is not JSON), 400 "Invalid update configuration." (bad version or url).
boost::asio::awaitable<Response> check_update(const AppState& state, Request& request);

// Three dot-separated groups of one or more digits 0-9 ("1.0.0", "01.002.0003").
bool is_update_version(std::string_view text);

}  // namespace vt
