#pragma once
#include "arena/arena_state.hpp"
#include "lib/bus/bus.hpp"
#include "lib/json/json_read.hpp"
#include "relay/relay_state.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

inline constexpr std::size_t max_arena_batch = 20;
inline constexpr std::size_t max_arena_name_chars = 20;

// Appends the compact form of an arena game action ("spawn", "heal" or "clear" for
// "qorva-stars") to the batch: `type`; `unit`, `count`, `pos`, `target` and `percent` when
// they are strings or numbers; `name` from `username` (else `name`) when that text is not
// empty, cut to 20 characters. Any other message adds nothing.
void arena_action_from_event(const json& message, std::vector<json>& batch);

// The text of the first element of the game server's `results` whose `ok` is false: its
// `error` when that is a string, else "refused". Nothing when none is refused.
std::optional<std::string> first_refusal(const json& results);

// {"error": "QORVA Stars: <text>", "of": "qorva-stars", "type": "control-error"}.
json arena_report(std::string_view text);

// The arena action forwarder: takes one message off game_events, then whatever else is already
// waiting (up to 20 arena actions), posts them to /v1/actions, reports a failure or the first
// refusal to the page on ui_events, and goes on. One request at a time; ends when the bus closes.
boost::asio::awaitable<void> forward_arena_actions(Bus::Receiver game_events,
                                                   std::shared_ptr<RelayState> relay,
                                                   std::shared_ptr<ArenaState> arena);

}  // namespace vt
