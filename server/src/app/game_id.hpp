#pragma once
#include <filesystem>
#include <string_view>

namespace vt {

// The arena game's id: its catalogue entry, its launch, its routes, its art folder and the relay
// messages that name it.
inline constexpr std::string_view arena_game_id = "qorva-stars";

// Package names and launches: 1 to 64 characters of a-z, 0-9 and "-". The catalogue, the game
// routes and the session's messages all take a game by this id.
bool is_package_game_id(std::string_view id);

// Where the package of a web game lies: <content folder>/games/<id>.vtp.
std::filesystem::path package_path(const std::filesystem::path& content_dir, std::string_view id);

}  // namespace vt
