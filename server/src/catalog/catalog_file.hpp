#pragma once
#include "lib/json/json_read.hpp"

#include <boost/assert/source_location.hpp>
#include <boost/system/result.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace vt {

// The content folder's catalogue, <content folder>/catalog.json: the one place it is read.
// Its top level is expected to be an object whose "games" is an array of game objects.
enum class CatalogFileError {
  unreadable = 1,  // missing, not a regular file, no access or unreasonably large
  not_json,
};

[[noreturn]] void throw_exception_from_error(const CatalogFileError& error,
                                             const boost::source_location& loc);

std::filesystem::path catalog_file_path(const std::filesystem::path& content_dir);

// Blocking: reads and parses the file (call it off the worker threads).
boost::system::result<json, CatalogFileError> read_catalog_file(const std::filesystem::path& content_dir);

using LocalGames = std::map<std::string, json, std::less<>>;

// The game objects of a catalogue's "games" array by their string "id" (a later one replaces an
// earlier one of the same id); elements that are not objects or have no string id are left out.
// Anything but an array gives no games.
LocalGames index_local_games(const json& games);

}  // namespace vt
