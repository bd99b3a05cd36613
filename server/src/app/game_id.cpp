/*
 * Checks game ids and builds package paths from them, without touching the disk.
 */
#include "app/game_id.hpp"

#include <algorithm>
#include <string>

namespace vt {

bool is_package_game_id(std::string_view id) {
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

std::filesystem::path package_path(const std::filesystem::path& content_dir, std::string_view id) {
  // The id is joined unchecked; one that passes is_package_game_id holds no separator or dot.
  return content_dir / "games" / (std::string(id) + ".vtp");
}

}  // namespace vt
