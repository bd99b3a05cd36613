/*
 * Serves files out of web-game packages, and the arena game's pictures from the content folder.
 * The two play handlers need the game to be the running one, while the art handler opens the
 * package of the id it is given. Package files go out through one function, which turns lookup
 * errors into answers. Arena pictures take a separate path, since they are read from disk by name.
 */
#include "games/game_files.hpp"

#include "app/game_id.hpp"
#include "app/server_config.hpp"
#include "games/open_game.hpp"
#include "http/api_error.hpp"
#include "lib/base/text.hpp"
#include "lib/runtime/blocking.hpp"
#include "machine/small_file.hpp"
#include "package/game_package.hpp"

#include <algorithm>
#include <optional>
#include <string>

namespace vt {
namespace {

// Arena pictures are small; anything larger is not one of them.
constexpr std::size_t arena_picture_limit = 16 * 1024 * 1024;

// Expects a name already in lower case; "A.PNG" as it stands would not match.
bool has_picture_suffix(std::string_view lower) {
  return lower.ends_with(".png") || lower.ends_with(".webp") || lower.ends_with(".jpg") ||
         lower.ends_with(".jpeg");
}

// With just a-z and "-" allowed, the name cannot hold a dot or a slash and so stays a single file
// name: "../x" is refused, and so is "arena-2" for its digit.
bool is_arena_picture_name(std::string_view name) {
  return !name.empty() && name.size() <= 32 &&
         std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; });
}

boost::asio::awaitable<Response> serve_arena_picture(const AppState& state, const std::string& lower) {
  if (!lower.ends_with(".png")) throw api_bad_request("Invalid image.");
  // Takes off the 4 characters of ".png"; a path of ".png" alone leaves an empty name, which the
  // next check refuses.
  const std::string name = lower.substr(0, lower.size() - 4);
  if (!is_arena_picture_name(name)) throw api_bad_request("Invalid image.");
  const auto file = state.config->content_dir / "art" / arena_game_id / (name + ".png");
  auto work = [file] { return read_small_file(file, arena_picture_limit); };
  auto bytes = co_await run_blocking(std::move(work));
  if (!bytes) throw api_not_found("Not found.");
  Response response;
  response.headers.push_back({"content-type", "image/png"});
  response.body = std::move(*bytes);
  co_return response;
}

}  // namespace

Response package_file_answer(const GamePackage& package, std::string_view path) {
  auto file = find_package_file(package, path);
  if (!file) {
    // Both cases throw, so the code below the switch can count on having a file. A new error value
    // needs a throwing case here too.
    switch (file.error()) {
      case PackagePathError::invalid_path:
        throw api_bad_request("Invalid content path.");
      case PackagePathError::not_found:
        throw api_not_found("Not found.");
    }
  }
  Response response;
  response.status = 200;
  response.set_header("content-type", file->content_type);
  response.shared_body = std::move(file->bytes);
  return response;
}

boost::asio::awaitable<Response> serve_play_index(const AppState& state, Request& request) {
  const auto package = running_package(state, request.params.at("game"));
  co_return package_file_answer(*package, "index.html");
}

boost::asio::awaitable<Response> serve_play_file(const AppState& state, Request& request) {
  const auto package = running_package(state, request.params.at("game"));
  co_return package_file_answer(*package, request.params.at("path"));
}

boost::asio::awaitable<Response> serve_game_art(const AppState& state, Request& request) {
  const std::string& id = request.params.at("id");
  const std::string& path = request.params.at("path");
  const std::string lower = lower_ascii(path);
  // Comes before the package is opened, so a request for another kind of file does not cause that
  // work.
  if (!has_picture_suffix(lower)) throw api_bad_request("Only images are available here.");
  // The arena branch gets the lower-cased path, a package the path as sent: "Logo.PNG" is looked
  // up in a package under that spelling. A ".webp" passes the suffix check but is refused for the
  // arena, which has PNG pictures only.
  if (id == arena_game_id) co_return co_await serve_arena_picture(state, lower);
  const auto package = co_await open_game(state, id);
  co_return package_file_answer(*package, path);
}

}  // namespace vt
