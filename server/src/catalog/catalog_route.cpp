#include "catalog/catalog_route.hpp"

#include "app/game_id.hpp"
#include "app/server_config.hpp"
#include "catalog/admin_fetch.hpp"
#include "catalog/catalog_file.hpp"
#include "catalog/catalog_merge.hpp"
#include "http/api_error.hpp"
#include "lib/runtime/blocking.hpp"

#include <filesystem>
#include <optional>
#include <system_error>

namespace vt {

namespace {

constexpr std::size_t remote_catalog_limit = 2'097'152;

// The admin service's metadata, or nothing whenever it cannot be had: no error, no log.
boost::asio::awaitable<std::optional<json>> fetch_remote_catalog(const boost::urls::url& url) {
  if (!is_https(url)) co_return std::nullopt;
  const auto client = make_admin_client(remote_catalog_limit);
  if (!client) co_return std::nullopt;
  const auto reply = co_await fetch_from_admin(*client, url);
  if (!reply) co_return std::nullopt;
  co_return parse_json(reply->body);
}

// Blocking: a file or a folder of the package's name counts as installed.
bool package_exists(const std::filesystem::path& content_dir, const std::string& id) {
  std::error_code ec;
  const auto status = std::filesystem::status(package_path(content_dir, id), ec);
  return !ec && std::filesystem::exists(status);
}

}  // namespace

boost::asio::awaitable<Response> get_catalog(const AppState& state, Request&) {
  const std::filesystem::path content_dir = state.config->content_dir;
  auto read = [content_dir] { return read_catalog_file(content_dir); };
  auto read_result = co_await run_blocking(std::move(read));
  if (!read_result) {
    switch (read_result.error()) {
      case CatalogFileError::unreadable:
        throw api_not_found("Not found.");
      case CatalogFileError::not_json:
        throw api_bad_request("Invalid data.");
    }
  }
  json catalog = std::move(*read_result);
  // A top level that is not an object has no list to merge into or mark: it is passed on as it is.
  if (!catalog.is_object()) co_return json_response(catalog);

  const auto games = catalog.find("games");
  const LocalGames local = games != catalog.end() ? index_local_games(*games) : LocalGames();

  bool merged = false;
  const boost::urls::url catalog_url = state.config->catalog_url;
  const auto remote = co_await fetch_remote_catalog(catalog_url);
  if (remote) {
    if (auto list = merge_remote_games(local, *remote)) {
      catalog["games"] = std::move(*list);
      merged = true;
    }
  }

  auto finish = [catalog = std::move(catalog), merged, content_dir]() mutable {
    const auto found = catalog.find("games");
    if (found != catalog.end())
      finish_catalog_games(*found, merged,
                           [&](const std::string& id) { return package_exists(content_dir, id); });
    return std::move(catalog);
  };
  const json answer = co_await run_blocking(std::move(finish));
  co_return json_response(answer);
}

}  // namespace vt
