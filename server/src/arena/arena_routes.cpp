/*
 * Answers the status and settings requests of the arena game by way of the game server. Status
 * joins the local set-up to the server's answer and turns a failed call into an error member of
 * the reply. Settings are checked against a table of ranges before anything is sent, and there a
 * failed call ends the request with an error.
 */
#include "arena/arena_routes.hpp"

#include "arena/arena_state.hpp"
#include "arena/game_server.hpp"
#include "http/api_error.hpp"
#include "http/json_body.hpp"
#include "relay/relay_state.hpp"

#include <cstdint>

namespace vt {
namespace {

struct SettingRule {
  const char* name;
  std::uint64_t min;
  std::uint64_t max;
  const char* refusal;
};

constexpr SettingRule setting_rules[] = {
    {"safeHp", 1'000, 16'000'000, "Safe health must be between 1,000 and 16,000,000."},
    {"matchMinutes", 5, 45, "Match time must be between 5 and 45 minutes."},
};

json member_or_null(const json& value, const char* name) {
  if (!value.is_object()) return nullptr;
  const auto found = value.find(name);
  return found == value.end() ? json(nullptr) : *found;
}

}  // namespace

json arena_settings_update(const json& body) {
  json outgoing = json::object();
  for (const auto& rule : setting_rules) {
    const json value = member_or_null(body, rule.name);
    // An absent member and an explicit null are treated alike, so {"safeHp": null} alone ends in
    // "Nothing to change."
    if (value.is_null()) continue;
    // Only a whole number written as one: 1000.0, 1e3 and negative numbers are refused.
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() < rule.min ||
        value.get<std::uint64_t>() > rule.max)
      throw api_bad_request(rule.refusal);
    outgoing[rule.name] = value;
  }
  if (outgoing.empty()) throw api_bad_request("Nothing to change.");
  return outgoing;
}

boost::asio::awaitable<Response> arena_status(const AppState& state, Request&, ArenaRunning arena_running) {
  // One copy serves both the `busy` test and the answer, so the two cannot disagree.
  const Setup setup = state.arena->setup();
  const bool running = arena_running(state);
  json server = nullptr;
  // When one of these does not hold, no call is made and `server` stays null.
  if (running && !setup.busy && state.relay->online()) {
    const GameServerRequest request{"GET", state.arena, state.relay, "/v1/status", std::nullopt};
    auto reply = co_await call_game_server(request);
    server = reply ? std::move(*reply) : json{{"error", reply.error().text}};
  }
  json answer = {{"server", std::move(server)}, {"setup", serialize_setup(setup)}};
  co_return json_response(answer);
}

boost::asio::awaitable<Response> update_arena_settings(const AppState& state, Request& request) {
  const json body = read_json_value_body(request);
  json outgoing = arena_settings_update(body);
  const GameServerRequest call{"POST", state.arena, state.relay, "/v1/settings", std::move(outgoing)};
  auto reply = co_await call_game_server(call);
  if (!reply) throw api_unavailable(reply.error().text);
  // The values are those of the server's reply, not of the request; one that the reply lacks is
  // given as null.
  json answer = {{"matchMinutes", member_or_null(*reply, "matchMinutes")},
                 {"ok", true},
                 {"safeHp", member_or_null(*reply, "safeHp")}};
  co_return json_response(answer);
}

}  // namespace vt
