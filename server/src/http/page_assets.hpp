#pragma once
#include "lib/http/http_types.hpp"

#include <string_view>

namespace vt {

// The studio page's files as built into the program; throws std::logic_error for a name the
// build did not embed (a defect of the build, never of a request).
std::string_view page_asset(std::string_view name);

// The seven page routes: each answers 200 with its file and one content type, whatever the request.
boost::asio::awaitable<Response> serve_index(Request& request);
boost::asio::awaitable<Response> serve_app_css(Request& request);
boost::asio::awaitable<Response> serve_app_js(Request& request);
boost::asio::awaitable<Response> serve_creative_js(Request& request);
boost::asio::awaitable<Response> serve_overlay_editor_js(Request& request);
boost::asio::awaitable<Response> serve_gif_encoder_js(Request& request);
boost::asio::awaitable<Response> serve_logo(Request& request);

}  // namespace vt
