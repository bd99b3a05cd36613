#pragma once
#include "app/app_state.hpp"
#include "lib/http/http_types.hpp"
#include "uploads/upload_kind.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

namespace vt {

// Stores the body as a new file of the kind: {"format": extension, "id": uuid}. Throws ApiError:
// 401 "Not signed in.", 400 the kind's size text or "That file type is not supported.", 404
// "Not found." when the file cannot be written (no partial file is left behind).
boost::asio::awaitable<json> save_upload(const AppState& state, std::string body, const UploadKind& kind);

struct StoredUpload {
  std::string bytes;
  std::string content_type;
};

// The stored file of that id among the kind's formats. Throws ApiError: 400 "Invalid ID.",
// 404 "Not found.".
boost::asio::awaitable<StoredUpload> load_upload(std::string_view id, const UploadKind& kind);

// POST /api/sounds, POST /api/icons: the body is the file's raw bytes, any content type.
boost::asio::awaitable<Response> upload_sound(const AppState& state, Request& request);
boost::asio::awaitable<Response> upload_icon(const AppState& state, Request& request);
// GET /api/sounds/{id}, GET /api/icons/{id}: the file's bytes with its format's content type.
boost::asio::awaitable<Response> get_sound(const AppState& state, Request& request);
boost::asio::awaitable<Response> get_icon(const AppState& state, Request& request);

}  // namespace vt
