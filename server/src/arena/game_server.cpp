#include "arena/game_server.hpp"

#include "arena/arena_log.hpp"
#include "arena/game_ticket.hpp"
#include "lib/base/utf8.hpp"
#include "lib/http/http_client.hpp"
#include "lib/json/json_member.hpp"
#include "lib/log/log.hpp"

namespace vt {
namespace {

using CallResult = boost::system::result<json, ArenaFailure>;

constexpr std::string_view unavailable = "QORVA Stars is unavailable right now; your other games still work.";
constexpr std::size_t max_refusal_chars = 300;

struct GameServerReply {
  unsigned status = 0;
  json body;  // null when the body is empty, not JSON or could not be read in full
};
using AttemptResult = boost::system::result<GameServerReply, ArenaFailure>;

AttemptResult transport_failure(const boost::system::error_code& error) {
  return AttemptResult(boost::system::in_place_error, ArenaFailure{log_request_failure(unavailable, error)});
}

boost::urls::url request_address(const ArenaState& arena, const std::string& path) {
  boost::urls::url address = arena.game_server;
  address.set_path(path);
  return address;
}

// One request with the given ticket. Request headers are never logged: the ticket is a credential.
boost::asio::awaitable<AttemptResult> send_once(const GameServerRequest& request, const std::string& ticket) {
  auto client = HttpClient::create(request.arena->api_client);
  if (!client) co_return transport_failure(client.error());
  HttpClientRequest outgoing;
  outgoing.method = request.method;
  outgoing.url = request_address(*request.arena, request.path);
  outgoing.headers.push_back({"authorization", "Ticket " + ticket});
  std::string body_text;
  if (request.body && request.method == "POST") {
    body_text = dump_json(*request.body);
    outgoing.headers.push_back({"content-type", "application/json"});
    outgoing.body = body_text;
  }
  auto opened = co_await client->open(outgoing);
  if (!opened) co_return transport_failure(opened.error());
  // The status decides from here on; a body that does not arrive whole is simply no value.
  auto body = co_await opened->read_body();
  GameServerReply reply{opened->status(), nullptr};
  if (body) reply.body = parse_json(*body).value_or(json(nullptr));
  co_return AttemptResult(boost::system::in_place_value, std::move(reply));
}

std::string refusal_text(const json& body) {
  if (const std::string* error = find_string_member(body, "error"))
    return first_chars(*error, max_refusal_chars);
  return "The game server refused the request.";
}

void forget_ticket(ArenaState& arena) {
  arena.forget_ticket();
}

}  // namespace

boost::asio::awaitable<CallResult> call_game_server(const GameServerRequest& request) {
  for (int attempt = 1;; ++attempt) {
    auto ticket = co_await fetch_game_ticket(*request.arena, *request.relay);
    if (!ticket) co_return CallResult(boost::system::in_place_error, ticket.error());
    auto reply = co_await send_once(request, *ticket);
    if (!reply) co_return CallResult(boost::system::in_place_error, reply.error());
    if (reply->status == 401 && attempt == 1) {
      // Whatever ticket is cached now goes, even one another caller has just stored.
      forget_ticket(*request.arena);
      continue;
    }
    if (reply->status >= 200 && reply->status <= 299)
      co_return CallResult(boost::system::in_place_value, std::move(reply->body));
    const std::string status = std::to_string(reply->status);
    log::warn(log::stars, "game server refused the request", {{"path", request.path}, {"status", status}});
    co_return CallResult(boost::system::in_place_error, ArenaFailure{refusal_text(reply->body)});
  }
}

}  // namespace vt
