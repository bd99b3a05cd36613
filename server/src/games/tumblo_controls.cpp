/*
 * Turns the Tumblo control requests into actions on the game_events bus. Both routes parse the
 * query first, then build an action, attach the caller's name and deliver it, which succeeds only
 * while Tumblo runs and the bus has a receiver. Bad input ends the request by exception, so
 * nothing is published for it.
 */
#include "games/tumblo_controls.hpp"

#include "games/game_actions.hpp"
#include "games/open_game.hpp"
#include "http/api_error.hpp"
#include "lib/base/utf8.hpp"
#include "lib/bus/bus.hpp"

#include <algorithm>

namespace vt {
namespace {

constexpr std::string_view tumblo_id = "tumblo";

// Returns -1 for a non-digit, which form_decode tests before it combines two digits.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding as browsers do it: '+' is a space, an escape that is not two hex digits stays as
// it is.
std::string form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, the letter A; a trailing "%4" fails the length test above and
      // stays as text.
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  // Checked only once all is decoded, because one character may arrive as several escapes.
  return lossy_utf8(std::move(out));
}

[[noreturn]] void refuse_query(std::string reason) {
  throw api_plain_text(400, "Failed to read the query string: " + std::move(reason));
}

std::uint32_t read_u32(std::string_view key, std::string_view text) {
  const auto refuse = [&] {
    refuse_query("`" + std::string(key) + "` must be a whole number from 0 to 4294967295.");
  };
  if (text.empty()) refuse();
  // Held in 64 bits: the value is at most 4294967295 before each step, so times ten plus nine
  // cannot overflow before the range check.
  std::uint64_t value = 0;
  for (char c : text) {
    // Signs, spaces and decimal points are refused here as well; leading zeros pass.
    if (c < '0' || c > '9') refuse();
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 4'294'967'295u) refuse();
  }
  return static_cast<std::uint32_t>(value);
}

std::uint32_t clamp_u32(std::uint32_t value, std::uint32_t low, std::uint32_t high) {
  return std::clamp(value, low, high);
}

// build_tumblo_action does not know this type, so only the reset route can send it.
json reset_action() {
  return json{{"game", tumblo_id}, {"type", "reset_save"}};
}

Response requested(const AppState& state, json action, const TumbloQuery& query) {
  action = attach_identity(std::move(action), api_caller_name(query.name), std::nullopt, "api");
  return json_response(deliver_tumblo_action(state, std::move(action)));
}

}  // namespace

TumbloQuery read_tumblo_query(std::string_view query) {
  TumbloQuery out;
  bool seen_name = false;
  const auto set_number = [](std::optional<std::uint32_t>& slot, std::string_view key,
                             const std::string& value) {
    // A filled slot means the key came before, even when both values are equal.
    if (slot) refuse_query("duplicate field `" + std::string(key) + "`");
    slot = read_u32(key, value);
  };
  while (!query.empty()) {
    const auto amp = query.find('&');
    // Without '&', `amp` is npos and substr takes the whole rest; `query` then becomes empty and
    // ends the loop.
    const auto pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    const std::string key = form_decode(pair.substr(0, eq));
    // Only the first '=' splits, so "name=a=b" gives "a=b". A bare "count" has an empty value,
    // which read_u32 refuses, while a bare "name" is accepted.
    const std::string value = eq == std::string_view::npos ? std::string{} : form_decode(pair.substr(eq + 1));
    if (key == "name") {
      if (seen_name) refuse_query("duplicate field `name`");
      seen_name = true;
      out.name = value;
    } else if (key == "count") {
      set_number(out.count, key, value);
    } else if (key == "height") {
      set_number(out.height, key, value);
    } else if (key == "duration") {
      set_number(out.duration, key, value);
    } else if (key == "keep") {
      set_number(out.keep, key, value);
    }
  }
  return out;
}

std::optional<json> build_tumblo_action(std::string_view command, const TumbloQuery& query) {
  json action{{"game", tumblo_id}, {"type", command}};
  if (command == "jump") {
    // A missing count gives 1, and out-of-range numbers are pulled in rather than refused: 0
    // becomes 1 and 50 becomes 10.
    action["count"] = clamp_u32(query.count.value_or(1), 1, 10);
    action["height"] = clamp_u32(query.height.value_or(100), 5, 2'000);
  } else if (command == "left" || command == "right" || command == "down") {
    action["duration"] = clamp_u32(query.duration.value_or(250), 1, 10'000);
  } else if (command == "lock") {
    // Has only an upper bound, so keep=0 stays 0.
    action["keep"] = std::min<std::uint32_t>(query.keep.value_or(1), 100);
  } else if (command != "kill" && command != "unlock" && command != "restart" && command != "release" &&
             command != "clear") {
    return std::nullopt;
  }
  return action;
}

std::string api_caller_name(const std::optional<std::string>& name) {
  // A missing name and one of only spaces both end as an empty view, so they share the fallback.
  const std::string_view trimmed = name ? trim_unicode_space(*name) : std::string_view{};
  if (trimmed.empty()) return "API request";
  return first_chars(trimmed, 64);
}

json deliver_tumblo_action(const AppState& state, json action) {
  running_package(state, tumblo_id);  // the package itself is not needed, only that it is open
  // Checked after the running game, so a stopped Tumblo gives 403 even when nobody listens.
  if (state.game_events->receiver_count() == 0) throw api_bad_request("Tumblo is not connected yet.");
  state.game_events->publish(std::move(action));
  return json{{"ok", true}, {"status", "requested"}};
}

boost::asio::awaitable<Response> tumblo_action(const AppState& state, Request& request) {
  // Parsed before the command is looked at, so a malformed query is reported ahead of an unknown
  // action.
  const TumbloQuery query = read_tumblo_query(request.query);
  auto action = build_tumblo_action(request.params.at("action"), query);
  if (!action) throw api_bad_request("Unsupported Tumblo action.");
  co_return requested(state, std::move(*action), query);
}

boost::asio::awaitable<Response> tumblo_reset(const AppState& state, Request& request) {
  // Only the name is used, but the numbers are still checked: "count=x" refuses the reset.
  const TumbloQuery query = read_tumblo_query(request.query);
  co_return requested(state, reset_action(), query);
}

}  // namespace vt
