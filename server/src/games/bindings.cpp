/*
 * Carries a game's trigger mappings between the page and the relay, translating the trigger names
 * on the way. A read checks the id, asks the relay and turns the reply into page terms. A save
 * takes the array out of the body, checks it against the id and the size limit, turns it into
 * relay terms and waits for a confirmation. Each request is paired with a matcher that picks its
 * reply out of the relay's messages.
 */
#include "games/bindings.hpp"

#include "app/game_id.hpp"
#include "http/api_error.hpp"
#include "http/json_body.hpp"
#include "lib/json/json_member.hpp"
#include "relay/relay_state.hpp"

#include <array>

namespace vt {
namespace {

// Any kind is let through at this point because saved_records refuses a non-array itself, with a
// text of its own.
constexpr std::array<JsonMember, 1> save_bindings_members{{{"bindings", JsonKind::any, true}}};
constexpr JsonRecordShape save_bindings_shape{"struct SaveBindings", save_bindings_members};

// A JSON integer of at least 1; fractions, exponent forms, strings and the rest all fail.
bool is_positive_integer(const json& value) {
  // Unsigned is asked first: is_number_integer is true for unsigned values as well, and one above
  // the int64 range would come out negative if read as signed.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() >= 1;
  if (value.is_number_integer()) return value.get<std::int64_t>() >= 1;
  return false;
}

// Shared walk of both directions: `rename` gets a trigger to change in place and is called just
// for triggers that are objects. A trigger of another kind, such as a string, is put back as it
// was. The number and order of the elements stay the same.
template <typename Rename>
json map_triggers(json bindings, Rename rename) {
  for (auto& element : bindings) {
    if (element.is_null()) element = json::object();
    if (!element.is_object()) continue;  // carries no trigger: left as the page or relay gave it
    json trigger = nullptr;
    // The value is moved out, which leaves a hollow member under the key until the assignment at
    // the end of the round fills it again.
    if (const auto found = element.find("trigger"); found != element.end()) trigger = std::move(*found);
    if (trigger.is_object()) rename(trigger);
    element["trigger"] = std::move(trigger);
  }
  return bindings;
}

}  // namespace

ReplyMatcher matches_bindings_reply(std::string game) {
  return reply_matcher("bindings", "get-bindings", std::move(game));
}

// A control-error is accepted whatever game it names, so one set-bindings refusal fits each
// matcher made here; a control-ok has to name this game as well.
ReplyMatcher matches_set_bindings_reply(std::string game) {
  return [game = std::move(game)](const json& message) {
    if (!message.is_object()) return false;
    if (string_member_is(message, "type", "control-error"))
      return string_member_is(message, "of", "set-bindings");
    return string_member_is(message, "type", "control-ok") &&
           string_member_is(message, "of", "set-bindings") && string_member_is(message, "game", game);
  };
}

json bindings_for_page(json bindings) {
  return map_triggers(std::move(bindings), [](json& trigger) {
    if (string_member_is(trigger, "type", "chat"))
      trigger["type"] = "comment";
    else if (string_member_is(trigger, "type", "likes"))
      trigger["type"] = "like";
  });
}

// For example {"type": "like", "every": 0} leaves as {"type": "likes", "every": 1}, while "every":
// 5 is kept. A "comment" trigger changes its type and nothing else.
json bindings_for_relay(json bindings) {
  return map_triggers(std::move(bindings), [](json& trigger) {
    if (string_member_is(trigger, "type", "comment")) {
      trigger["type"] = "chat";
    } else if (string_member_is(trigger, "type", "like")) {
      trigger["type"] = "likes";
      const auto every = trigger.find("every");
      if (every == trigger.end() || !is_positive_integer(*every)) trigger["every"] = 1;
    }
  });
}

namespace {

// gcc12-coroutine: JSON literal built outside the coroutines
json get_bindings_request(const std::string& game) {
  return json{{"game", game}, {"type", "get-bindings"}};
}

json set_bindings_request(const std::string& game, json records) {
  return json{{"bindings", bindings_for_relay(std::move(records))}, {"game", game}, {"type", "set-bindings"}};
}

// Moves the list out of `reply`, so the caller must not read its bindings afterwards. A reply
// whose "bindings" is missing or not an array gives an empty list, not an error.
json read_answer(const std::string& game, json& reply) {
  json records = json::array();
  if (const auto found = reply.find("bindings"); found != reply.end() && found->is_array())
    records = std::move(*found);
  return json{{"bindings", bindings_for_page(std::move(records))}, {"customized", true}, {"game", game}};
}

// "saved" repeats the relay's own count, of whatever kind it is, and is null when the relay sent
// none; the records are not counted here.
json save_answer(const json& reply) {
  const auto count = reply.find("count");
  return json{{"ok", true}, {"saved", count != reply.end() ? *count : json(nullptr)}};
}

// The record's one member, which must be an array; else the reader's 422 refusal.
json saved_records(const Request& request) {
  auto record = read_json_body(request, save_bindings_shape);
  // The slot is looked up by name in the same table the reader was given, so the index stays right
  // if members are added to that table.
  json& bindings = record[member_position(save_bindings_members, "bindings")];
  if (!bindings.is_array())
    throw api_plain_text(422, "The request body does not fit: `bindings` must be an array.");
  return std::move(bindings);
}

// Both refusals share one text. The limit itself is allowed: 300 records pass, 301 do not.
void check_save(const std::string& game, const json& records) {
  if (!is_package_game_id(game) || records.size() > max_bindings_per_save)
    throw api_bad_request("Invalid game or too many mappings.");
}

void check_read(const std::string& game) {
  if (!is_package_game_id(game)) throw api_bad_request("Unknown game.");
}

}  // namespace

boost::asio::awaitable<Response> get_bindings(const AppState& state, Request& request) {
  const std::string game = request.params.at("id");
  check_read(game);
  auto reply = co_await state.relay->request(get_bindings_request(game), matches_bindings_reply(game));
  if (!reply) throw api_unavailable(reply.error().text);
  co_return json_response(read_answer(game, *reply));
}

boost::asio::awaitable<Response> put_bindings(const AppState& state, Request& request) {
  // The body is read before the id is checked, so a request with both wrong gets the body's
  // refusal.
  json records = saved_records(request);
  const std::string game = request.params.at("id");
  check_save(game, records);
  auto reply = co_await state.relay->request(set_bindings_request(game, std::move(records)),
                                             matches_set_bindings_reply(game));
  if (!reply) throw api_bad_request(reply.error().text);
  co_return json_response(save_answer(*reply));
}

}  // namespace vt
