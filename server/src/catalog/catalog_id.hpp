#pragma once
#include "app/game_id.hpp"

#include <filesystem>
#include <string_view>

namespace vt {

// Throws ApiError 400 "Invalid game id." unless `id` is a package game id.
void check_game_id(std::string_view id);

// Ids of the remote catalogue metadata and of covers: 1 to 64 characters of A-Z, a-z, 0-9, "-",
// ".", ":" and "_".
bool is_catalog_id(std::string_view id);

// <content folder>/games/<id>.vtp
std::filesystem::path package_path(const std::filesystem::path& content_dir, std::string_view id);

}  // namespace vt
