#pragma once
#include "games/active_game.hpp"
#include "lib/bus/bus.hpp"
#include "lib/json/json_read.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

// A game action is one command for the running game, published on game_events: the action as
// its source gave it, plus `username` (at most 64 characters), `_display` (`name`, `avatar`: an
// https:// address or null, `source`: "tiktok", "test" or "api") and `game` (the running game).

namespace vt {

inline constexpr std::size_t max_username_chars = 64;
inline constexpr std::size_t max_avatar_bytes = 2048;

// Replaces "{username}" in every string of `value`, at any depth, in one pass per string (text the
// name brings in is not searched again). Member names are left as they are.
void fill_username(json& value, std::string_view name);

// The name (made valid UTF-8, cut to 64 characters) filled into the action's strings; an object
// also gets `username` and `_display`, replacing members of those names.
json attach_identity(json action, std::string_view name, std::optional<std::string> avatar,
                     std::string_view source);

// The game action for one relay `action` message while `game` runs; nothing when the message's
// `action` is present but not an object (or null).
std::optional<json> viewer_game_action(const json& message, std::string_view game);

// The viewer-action task: every relay action becomes a game action of the running game on
// game_events; dropped while no game runs. Ends when relay_actions closes.
boost::asio::awaitable<void> forward_viewer_actions(Bus::Receiver relay_actions,
                                                    std::shared_ptr<GameLock> game,
                                                    std::shared_ptr<Bus> game_events);

}  // namespace vt
