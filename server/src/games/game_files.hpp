#pragma once
#include "app/app_state.hpp"
#include "lib/http/http_types.hpp"

#include <boost/asio/awaitable.hpp>

#include <string_view>

namespace vt {

class GamePackage;

// A package's file as a 200 answer with its Content-Type. Throws ApiError 400 "Invalid content
// path." for a "." or ".." segment or a backslash, 404 "Not found." when there is no such entry.
Response package_file_answer(const GamePackage& package, std::string_view path);

// GET /api/play/{game} and /api/play/{game}/: the running web game's index.html.
boost::asio::awaitable<Response> serve_play_index(const AppState& state, Request& request);

// GET /api/play/{game}/{*path}: a file of the running web game's package.
boost::asio::awaitable<Response> serve_play_file(const AppState& state, Request& request);

// GET /api/games/{id}/art/{*path}: a game picture, for the arena game from the content folder,
// for a web game from its package (opened for it when needed).
boost::asio::awaitable<Response> serve_game_art(const AppState& state, Request& request);

}  // namespace vt
