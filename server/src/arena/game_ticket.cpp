#include "arena/game_ticket.hpp"

#include "app/game_id.hpp"
#include "lib/http/http_client.hpp"
#include "lib/json/json_member.hpp"
#include "relay/stored_session.hpp"

namespace vt {
namespace {

using TicketResult = boost::system::result<std::string, ArenaFailure>;

TicketResult ticket_failure(std::string text) {
  return TicketResult(boost::system::in_place_error, ArenaFailure{std::move(text)});
}

}  // namespace

ReplyMatcher matches_ticket_reply() {
  return reply_matcher("game-ticket", "get-game-ticket", std::string(arena_game_id));
}

bool ticket_is_fresh(const GameTicket& ticket, std::int64_t now_ms) {
  // Written so that no expiry, however far off or long past, can overflow.
  return ticket.expires_at > now_ms && ticket.expires_at - now_ms > ticket_margin_ms;
}

std::optional<GameTicket> ticket_from_reply(const json& reply, std::int64_t requested_at_ms) {
  const std::string* ticket = find_string_member(reply, "ticket");
  if (ticket == nullptr) return std::nullopt;
  const std::string& text = *ticket;
  // The ticket goes into the authorization header: nothing in it may end or split that header.
  if (text.empty() || text.size() > max_ticket_bytes || !is_safe_header_value(text)) return std::nullopt;
  std::optional<std::int64_t> expires_at;
  if (const auto given = reply.find("expiresAt"); given != reply.end()) expires_at = signed_64(*given);
  return GameTicket{text, expires_at.value_or(requested_at_ms + ticket_default_life_ms)};
}

boost::asio::awaitable<TicketResult> fetch_game_ticket(ArenaState& arena, RelayState& relay,
                                                       std::chrono::steady_clock::duration limit) {
  const std::int64_t now = unix_time_ms();
  if (auto cached = arena.ticket(); cached && ticket_is_fresh(*cached, now))
    co_return TicketResult(boost::system::in_place_value, std::move(cached->value));
  json request = {{"game", arena_game_id}, {"type", "get-game-ticket"}};
  ReplyMatcher matcher = matches_ticket_reply();
  // The round withdraws its entry when the wait ends, so a reply that comes too late is not
  // swallowed by it and the next poll gets its own answer.
  auto reply = co_await relay.request(std::move(request), std::move(matcher), limit);
  if (!reply) co_return ticket_failure(std::move(reply.error().text));
  auto ticket = ticket_from_reply(*reply, now);
  if (!ticket) co_return ticket_failure("Vantorelle returned no game ticket.");
  std::string value = ticket->value;
  arena.set_ticket(std::move(*ticket));
  co_return TicketResult(boost::system::in_place_value, std::move(value));
}

}  // namespace vt
