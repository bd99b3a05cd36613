#pragma once
#include "app/app_state.hpp"
#include "package/game_package.hpp"

#include <boost/asio/awaitable.hpp>

#include <string_view>

namespace vt {

// The game's opened package: the one already in the ActiveGame, else its package file read and
// opened off the worker threads and registered (every other package but the running game's is
// dropped then). Throws ApiError: 400 "Invalid game id.", 404 "This game is not installed.",
// 503 "Could not open the game.".
boost::asio::awaitable<GamePackageHandle> open_game(const AppState& state, std::string_view id);

// The package of `id` when it is the running game and its package is open; otherwise throws
// ApiError 403 "Start this game from the Games page.".
GamePackageHandle running_package(const AppState& state, std::string_view id);

}  // namespace vt
