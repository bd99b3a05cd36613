#pragma once
#include "lib/http/http_types.hpp"
#include "start/app_state.hpp"

#include <string_view>

namespace vt {

// The studio page's files as built into the program; throws std::logic_error for a name the
// build did not embed (a defect of the build, never of a request).
std::string_view page_asset(std::string_view name);

// The seven page routes: each answers 200 with its file and one content type, whatever the request.
boost::asio::awaitable<Response> serve_index(const AppState& state, Request& request);
boost::asio::awaitable<Response> serve_app_css(const AppState& state, Request& request);
boost::asio::awaitable<Response> serve_app_js(const AppState& state, Request& request);
boost::asio::awaitable<Response> serve_creative_js(const AppState& state, Request& request);
boost::asio::awaitable<Response> serve_overlay_editor_js(const AppState& state, Request& request);
boost::asio::awaitable<Response> serve_gif_encoder_js(const AppState& state, Request& request);
boost::asio::awaitable<Response> serve_logo(const AppState& state, Request& request);

}  // namespace vt
