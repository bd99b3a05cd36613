#include "uploads/uploads.hpp"

#include "http/api_error.hpp"
#include "lib/base/data_dir.hpp"
#include "lib/base/posix_file.hpp"
#include "lib/runtime/blocking.hpp"
#include "machine/small_file.hpp"
#include "relay/relay_state.hpp"
#include "uploads/upload_id.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace vt {
namespace {

// The kind's folder, opened without following a link in its place, or why it is not used.
struct UploadFolder {
  FileDescriptor fd;
  bool refused = false;  // a link, or a folder of another user: never written or read through
};

// Blocking. Made (with the data folder) when `create` says so and it is missing.
UploadFolder open_upload_folder(const std::string& folder, bool create) {
  const auto path = data_dir() / folder;
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno != ENOENT || !create || create_private_folder(path)) return {};
  } else if (S_ISLNK(info.st_mode)) {
    return {FileDescriptor(), true};
  }
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return {FileDescriptor(), errno == ELOOP};  // a link put there meanwhile
  if (::fstat(fd.get(), &info) != 0) return {};
  if (info.st_uid != ::geteuid()) return {FileDescriptor(), true};
  return {std::move(fd), false};
}

// The new file's id, or empty when the folder or the file could not be written (`refused` says
// when the folder was refused). The rename makes the file appear whole or not at all, so a
// failed write leaves no file under an id.
struct StoredId {
  std::string id;
  bool refused = false;
};

StoredId store_file(const std::string& folder, const std::string& extension, const std::string& body) {
  const auto opened = open_upload_folder(folder, true);
  if (!opened.fd.valid()) return {{}, opened.refused};
  std::string id = new_upload_id();
  if (!write_file_atomically_at(opened.fd.get(), id + "." + extension, body)) return {};
  return {std::move(id), false};
}

// The first of the kind's formats stored under the id; an empty content type when none is.
StoredUpload find_stored(const UploadKind& kind, const std::string& id) {
  const auto opened = open_upload_folder(std::string(kind.folder), false);
  if (!opened.fd.valid()) return {};
  for (const auto& format : kind.formats) {
    if (auto bytes =
            read_small_file_at(opened.fd.get(), id + "." + std::string(format.extension), kind.max_bytes))
      return {std::move(*bytes), std::string(format.content_type)};
  }
  return {};
}

std::string refused_folder_text(std::string_view folder) {
  return "Vantorelle's \"" + std::string(folder) +
         "\" folder is a link or belongs to another user, so the file was not stored there.";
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
  auto stored = co_await run_blocking(std::move(work));
  if (stored.refused) throw api_forbidden(refused_folder_text(folder));
  if (stored.id.empty()) throw api_not_found_from_io();
  co_return upload_reply(extension, std::move(stored.id));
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
