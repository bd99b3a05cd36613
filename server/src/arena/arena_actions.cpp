/*
 * Turns game events from the bus into small action objects, posts them to the game server in
 * batches and tells the page when something goes wrong. The forwarding loop waits for one event,
 * drains what is already queued, sends the batch and waits for the answer before it reads again,
 * so its requests never overlap. The helpers around it keep no state and work only on the JSON
 * they are handed.
 */
#include "arena/arena_actions.hpp"

#include "app/game_id.hpp"
#include "arena/game_server.hpp"
#include "lib/base/utf8.hpp"
#include "lib/json/json_member.hpp"

#include <variant>

namespace vt {
namespace {

constexpr const char* copied_members[] = {"unit", "count", "pos", "target", "percent"};

// Once this holds, `type` is known to be present and a string, so the caller may dereference its
// own lookup of it unchecked.
bool is_arena_action(const json& message) {
  if (!message.is_object()) return false;
  const json* game = find_member(message, "game");
  const json* type = find_member(message, "type");
  if (!game || *game != arena_game_id || !type || !type->is_string()) return false;
  return *type == "spawn" || *type == "heal" || *type == "clear";
}

// `username` when it is a string (even an empty one), else `name` when that is a string.
const json* display_name(const json& message) {
  if (const json* username = find_member(message, "username"); username && username->is_string())
    return username;
  if (const json* name = find_member(message, "name"); name && name->is_string()) return name;
  return nullptr;
}

using Message = std::shared_ptr<const json>;

}  // namespace

void arena_action_from_event(const json& message, std::vector<json>& batch) {
  if (!is_arena_action(message)) return;
  json action = json::object();
  action["type"] = *find_member(message, "type");
  for (const char* name : copied_members) {
    const json* value = find_member(message, name);
    // Booleans, nulls, arrays and objects are dropped without refusing the action: {"unit": "x",
    // "count": true} keeps `unit` alone.
    if (value && (value->is_string() || value->is_number())) action[name] = *value;
  }
  // An empty `username` still wins over `name`, so {"username": "", "name": "abc"} gives an action
  // with no name.
  if (const json* name = display_name(message); name && !name->get_ref<const std::string&>().empty())
    action["name"] = first_chars(name->get_ref<const std::string&>(), max_arena_name_chars);
  batch.push_back(std::move(action));
}

std::optional<std::string> first_refusal(const json& results) {
  for (const auto& element : results) {
    if (!element.is_object()) continue;
    const json* ok = find_member(element, "ok");
    // Only an explicit false gets past this line; an element whose `ok` is missing or not a
    // boolean does not count as refused.
    if (!ok || !ok->is_boolean() || ok->get<bool>()) continue;
    const std::string* error = find_string_member(element, "error");
    return error ? *error : std::string("refused");
  }
  return std::nullopt;
}

json arena_report(std::string_view text) {
  return {{"error", "QORVA Stars: " + std::string(text)}, {"of", arena_game_id}, {"type", "control-error"}};
}

boost::asio::awaitable<void> forward_arena_actions(Bus::Receiver game_events,
                                                   std::shared_ptr<RelayState> relay,
                                                   std::shared_ptr<ArenaState> arena) {
  for (;;) {
    auto received = co_await game_events.receive();
    if (std::holds_alternative<Bus::Closed>(received)) co_return;
    const auto* first = std::get_if<Message>(&received);
    if (!first) continue;  // fell behind: what was missed is gone
    std::vector<json> batch;
    arena_action_from_event(**first, batch);
    // Only what is already waiting joins the batch: the first action never waits for company.
    while (batch.size() < max_arena_batch) {
      auto next = game_events.try_receive();
      // A close seen here only ends the gathering: the actions already in the batch are still
      // sent.
      if (!next || std::holds_alternative<Bus::Closed>(*next)) break;
      if (const auto* message = std::get_if<Message>(&*next)) arena_action_from_event(**message, batch);
    }
    // Happens when none of the messages read was an arena action; nothing is posted then.
    if (batch.empty()) continue;

    json body = json::object();
    body["actions"] = std::move(batch);
    const GameServerRequest request{"POST", arena, relay, "/v1/actions", std::move(body)};
    auto outcome = co_await call_game_server(request);
    std::optional<std::string> report;
    if (!outcome) {
      report = outcome.error().text;
    } else if (outcome->is_object()) {
      if (const json* results = find_member(*outcome, "results"); results && results->is_array())
        report = first_refusal(*results);
    }
    // At most one report for a whole batch, however many of its actions were refused.
    if (report) relay->ui_events->publish(arena_report(*report));
  }
}

}  // namespace vt
