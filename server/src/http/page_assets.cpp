/*
 * Answers the page routes from files held in memory. Each handler ignores its request and passes a
 * fixed file name and content type to asset_response, which fetches the bytes through page_asset
 * and builds the response.
 */
#include "http/page_assets.hpp"

#include "embedded/studio_page.hpp"

#include <stdexcept>
#include <string>

namespace vt {
namespace {

constexpr std::string_view javascript = "text/javascript; charset=utf-8";

// The status stays at what a fresh Response carries. A throw from page_asset passes through here
// and, since the handlers are coroutines, surfaces where the handler is awaited.
Response asset_response(std::string_view name, std::string_view content_type) {
  Response response;
  response.headers.push_back({"content-type", std::string(content_type)});
  response.body = page_asset(name);
  return response;
}

}  // namespace

// Scans the embedded files in order for an exact, case-sensitive name.
std::string_view page_asset(std::string_view name) {
  for (const auto& file : embedded::studio_page())
    if (file.name == name) return file.bytes;
  throw std::logic_error("page asset not embedded: " + std::string(name));
}

boost::asio::awaitable<Response> serve_index(Request&) {
  co_return asset_response("index.html", "text/html; charset=utf-8");
}

boost::asio::awaitable<Response> serve_app_css(Request&) {
  co_return asset_response("app.css", "text/css; charset=utf-8");
}

boost::asio::awaitable<Response> serve_app_js(Request&) {
  co_return asset_response("app.js", javascript);
}

boost::asio::awaitable<Response> serve_creative_js(Request&) {
  co_return asset_response("creative.js", javascript);
}

boost::asio::awaitable<Response> serve_overlay_editor_js(Request&) {
  co_return asset_response("overlay-editor.js", javascript);
}

boost::asio::awaitable<Response> serve_gif_encoder_js(Request&) {
  co_return asset_response("gif-encoder.js", javascript);
}

boost::asio::awaitable<Response> serve_logo(Request&) {
  co_return asset_response("logo.png", "image/png");
}

}  // namespace vt
