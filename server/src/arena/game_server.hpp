#pragma once
#include "arena/arena_failure.hpp"
#include "arena/arena_state.hpp"
#include "lib/json/json_read.hpp"
#include "relay/relay_state.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/system/result.hpp>

#include <memory>
#include <optional>
#include <string>

namespace vt {

// One call to the arena game server, as its caller assembles it.
struct GameServerRequest {
  std::string method;  // "GET" or "POST"
  std::shared_ptr<ArenaState> arena;
  std::shared_ptr<RelayState> relay;  // for the game ticket
  std::string path;                   // replaces the base address's path, e.g. "/v1/status"
  std::optional<json> body;           // sent, as application/json, only with POST
};

// The one way to call the game server: with the cached game ticket, and once more with a fresh
// one after a 401. A 2xx reply gives its body as JSON (null when it is empty, not JSON or cut
// off); a transport failure, another status or a second 401 give the user's sentence.
boost::asio::awaitable<boost::system::result<json, ArenaFailure>> call_game_server(
    const GameServerRequest& request);

}  // namespace vt
