#include "catalog/catalog_id.hpp"

#include "http/api_error.hpp"

#include <algorithm>
#include <string>

namespace vt {

void check_game_id(std::string_view id) {
  if (!is_package_game_id(id)) throw api_bad_request("Invalid game id.");
}

bool is_catalog_id(std::string_view id) {
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == ':' || c == '_';
  });
}

std::filesystem::path package_path(const std::filesystem::path& content_dir, std::string_view id) {
  return content_dir / "games" / (std::string(id) + ".vtp");
}

}  // namespace vt
