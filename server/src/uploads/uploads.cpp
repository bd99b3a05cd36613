#include "uploads/uploads.hpp"

#include "http/api_error.hpp"
#include "lib/base/data_dir.hpp"
#include "lib/base/posix_file.hpp"
#include "lib/runtime/blocking.hpp"
#include "machine/small_file.hpp"
#include "relay/relay_state.hpp"
#include "uploads/upload_id.hpp"

#include <filesystem>

namespace vt {
namespace {

std::filesystem::path upload_file(const UploadKind& kind, std::string_view id, std::string_view extension) {
  return data_dir() / kind.folder / (std::string(id) + "." + std::string(extension));
}

// The new file's id; empty when the folder or the file could not be written. The rename makes
// the file appear whole or not at all, so a failed write leaves no file under an id.
std::string store_file(const std::string& folder, const std::string& extension, const std::string& body) {
  if (create_private_folder(data_dir() / folder)) return {};
  std::string id = new_upload_id();
  if (!write_file_atomically(data_dir() / folder / (id + "." + extension), body)) return {};
  return id;
}

// The first of the kind's formats stored under the id; an empty content type when none is.
StoredUpload find_stored(const UploadKind& kind, const std::string& id) {
  for (const auto& format : kind.formats) {
    if (auto bytes = read_small_file(upload_file(kind, id, format.extension), kind.max_bytes))
      return {std::move(*bytes), std::string(format.content_type)};
  }
  return {};
}

// gcc12-coroutine: JSON literal built outside the coroutines
json upload_reply(const std::string& extension, std::string id) {
  return json{{"format", extension}, {"id", std::move(id)}};
}

boost::asio::awaitable<Response> answer_upload(const AppState& state, Request& request,
                                               const UploadKind& kind) {
  co_return json_response(co_await save_upload(state, std::move(request.body), kind));
}

boost::asio::awaitable<Response> answer_stored(Request& request, const UploadKind& kind) {
  auto stored = co_await load_upload(request.params.at("id"), kind);
  Response response;
  response.headers.push_back({"content-type", std::move(stored.content_type)});
  response.body = std::move(stored.bytes);
  co_return response;
}

}  // namespace

boost::asio::awaitable<json> save_upload(const AppState& state, std::string body, const UploadKind& kind) {
  if (!state.relay->signed_in_email()) throw api_unauthorized("Not signed in.");
  if (body.empty() || body.size() > kind.max_bytes) throw api_bad_request(std::string(kind.too_large));
  const auto sniffed = sniff_upload_format(body);
  const UploadFormat* format = sniffed ? find_upload_format(kind, *sniffed) : nullptr;
  if (!format) throw api_bad_request("That file type is not supported.");

  const std::string extension(format->extension);
  const std::string folder(kind.folder);
  // gcc12-coroutine: named lambda
  auto work = [body = std::move(body), extension, folder] { return store_file(folder, extension, body); };
  auto id = co_await run_blocking(std::move(work));
  if (id.empty()) throw api_not_found_from_io();
  co_return upload_reply(extension, std::move(id));
}

boost::asio::awaitable<StoredUpload> load_upload(std::string_view id, const UploadKind& kind) {
  const auto canonical = canonical_upload_id(id);
  if (!canonical) throw api_bad_request("Invalid ID.");
  auto work = [&kind, id = *canonical] { return find_stored(kind, id); };
  auto found = co_await run_blocking(std::move(work));
  if (found.content_type.empty()) throw api_not_found_from_io();
  co_return found;
}

boost::asio::awaitable<Response> upload_sound(const AppState& state, Request& request) {
  co_return co_await answer_upload(state, request, sound_uploads());
}
boost::asio::awaitable<Response> upload_icon(const AppState& state, Request& request) {
  co_return co_await answer_upload(state, request, icon_uploads());
}
boost::asio::awaitable<Response> get_sound(const AppState&, Request& request) {
  co_return co_await answer_stored(request, sound_uploads());
}
boost::asio::awaitable<Response> get_icon(const AppState&, Request& request) {
  co_return co_await answer_stored(request, icon_uploads());
}

}  // namespace vt
