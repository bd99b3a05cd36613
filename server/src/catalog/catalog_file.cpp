#include "catalog/catalog_file.hpp"

#include "lib/json/json_member.hpp"
#include "machine/small_file.hpp"

#include <stdexcept>

namespace vt {

namespace {
// A catalogue is a few kilobytes; a file far beyond that is not one, and is not held in memory.
constexpr std::size_t catalog_file_limit = 8 * 1024 * 1024;
}  // namespace

void throw_exception_from_error(const CatalogFileError& error, const boost::source_location&) {
  throw std::logic_error(error == CatalogFileError::not_json ? "catalog.json is not JSON"
                                                             : "catalog.json cannot be read");
}

std::filesystem::path catalog_file_path(const std::filesystem::path& content_dir) {
  return content_dir / "catalog.json";
}

boost::system::result<json, CatalogFileError> read_catalog_file(const std::filesystem::path& content_dir) {
  // In place on both sides: json converts to and from nearly anything, an enum included.
  using Result = boost::system::result<json, CatalogFileError>;
  const auto text = read_small_file(catalog_file_path(content_dir), catalog_file_limit);
  if (!text) return Result(boost::system::in_place_error, CatalogFileError::unreadable);
  auto catalog = parse_json(*text);
  if (!catalog) return Result(boost::system::in_place_error, CatalogFileError::not_json);
  return Result(boost::system::in_place_value, std::move(*catalog));
}

LocalGames index_local_games(const json& games) {
  LocalGames index;
  if (!games.is_array()) return index;
  for (const auto& game : games) {
    if (!game.is_object()) continue;
    const std::string* id = find_string_member(game, "id");
    if (id == nullptr) continue;
    index.insert_or_assign(*id, game);
  }
  return index;
}

}  // namespace vt
