#pragma once
#include "arena/arena_failure.hpp"
#include "arena/arena_state.hpp"
#include "relay/pending_request.hpp"
#include "relay/relay_state.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/system/result.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace vt {

// A cached ticket is used only while more than this is left of it.
inline constexpr std::int64_t ticket_margin_ms = 300'000;
// The life given to a ticket whose reply names no usable expiry.
inline constexpr std::int64_t ticket_default_life_ms = 600'000;
inline constexpr std::size_t max_ticket_bytes = 1024;

// A game-ticket for the arena game, or a control-error of get-game-ticket.
ReplyMatcher matches_ticket_reply();

// Whether the ticket has more than five minutes left at `now_ms`.
bool ticket_is_fresh(const GameTicket& ticket, std::int64_t now_ms);

// The ticket of a game-ticket reply: `ticket` must be 1 to 1,024 bytes with nothing that could
// break a header; `expiresAt` counts when it is an integer that fits 64 signed bits, else the
// ticket lives 600,000 ms from `requested_at_ms`.
std::optional<GameTicket> ticket_from_reply(const json& reply, std::int64_t requested_at_ms);

// The cached ticket while it is fresh, else a new one from the relay (which replaces the cache).
// `limit` bounds the wait for the relay's reply.
boost::asio::awaitable<boost::system::result<std::string, ArenaFailure>> fetch_game_ticket(
    ArenaState& arena, RelayState& relay, std::chrono::steady_clock::duration limit = relay_reply_timeout);

}  // namespace vt
