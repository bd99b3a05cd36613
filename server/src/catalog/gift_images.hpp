#pragma once
#include "app/app_state.hpp"
#include "lib/http/http_types.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace vt {

// Gift pictures: the ones shipped in <content>/gift-images/ and the ones on the image CDN,
// both typed by their leading bytes, never by a file name or a server's claim.

inline constexpr std::size_t max_gift_image_bytes = 1'048'576;
inline constexpr std::size_t max_gift_image_url_bytes = 2'048;

// An https address at most 2,048 bytes long whose host is `cdn_domain` or a name under it
// ("." + domain). Port, path, query and user information may be anything.
bool is_gift_cdn_url(std::string_view address, std::string_view cdn_domain);

// "image/png", "image/jpeg", "image/webp" or "image/gif" by the leading bytes, tested in that
// order; nothing when none fits.
std::optional<std::string_view> sniff_gift_image(std::string_view bytes);

// <content>/gift-images/index.json parsed; nothing when it cannot be read or is not JSON.
// Blocking: call it on the file pool.
std::optional<json> load_gift_image_index(const std::filesystem::path& content_dir);

// Whether the index gives the gift a content-folder picture (a string under its decimal id).
bool has_content_gift_image(const std::optional<json>& index, std::int64_t id);

// GET /api/gifts/{id}/image: <id>.webp, else <id>.png, when the file really is that type.
boost::asio::awaitable<Response> serve_gift_image(const AppState& state, Request& request);

// GET /api/gifts/image?url=: a CDN picture fetched by a fresh client (8 s in all, 1 MiB, no
// redirects), answered with the type its bytes show.
boost::asio::awaitable<Response> proxy_gift_image(const AppState& state, Request& request);

}  // namespace vt
