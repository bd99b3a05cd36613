#pragma once
#include <string_view>

namespace vt {

// Package names and launches: 1 to 64 characters of a-z, 0-9 and "-". The catalogue, the game
// routes and the session's messages all take a game by this id.
bool is_package_game_id(std::string_view id);

}  // namespace vt
