#include "games/game_launch.hpp"

#include "app/game_id.hpp"
#include "arena/arena_setup.hpp"
#include "arena/arena_state.hpp"
#include "games/active_game.hpp"
#include "games/open_game.hpp"
#include "http/api_error.hpp"
#include "relay/relay_state.hpp"

#include <mutex>

namespace vt {
namespace {

Response emulator_answer() {
  return json_response(json{{"emulator", true}});
}

Response launch_arena(const AppState& state) {
  if (!state.relay->online()) throw api_unavailable("Connect to Vantorelle first.");
  // A set-up task that sign-out stopped may still be ending: never start a second beside it.
  const std::optional<std::uint64_t> generation = state.arena->claim_setup("Looking for BlueStacks…");
  if (!generation) return emulator_answer();
  {
    auto view = state.game->write();
    view.game.running = std::string(arena_game_id);
  }
  start_arena_setup(state, *generation);
  return emulator_answer();
}

}  // namespace

bool arena_is_running(const AppState& state) {
  const auto view = state.game->read();
  return view.game.running == arena_game_id;
}

boost::asio::awaitable<Response> launch_game(const AppState& state, Request& request) {
  const std::string id = request.params.at("id");
  if (id == arena_game_id) co_return launch_arena(state);

  const auto package = co_await open_game(state, id);
  {
    auto view = state.game->write();
    // A concurrent open of another game may have pruned this package since it was opened; the
    // running game must never be left without its package.
    view.game.packages.try_emplace(id, package);
    view.game.running = id;
  }
  co_return json_response(json{{"launchPath", "/api/play/" + id + "/"}});
}

boost::asio::awaitable<Response> stop_game(const AppState& state, Request&) {
  {
    auto view = state.game->write();
    view.game.running.reset();
    view.game.packages.clear();
  }
  co_return json_response(json{{"ok", true}});
}

boost::asio::awaitable<Response> refresh_game(const AppState& state, Request& request) {
  running_package(state, request.params.at("id"));
  co_return json_response(json{{"ok", true}});
}

}  // namespace vt
