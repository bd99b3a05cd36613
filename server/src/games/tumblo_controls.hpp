#pragma once
#include "app/app_state.hpp"
#include "lib/http/http_types.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vt {

// The query of the Tumblo control routes (form-encoded); other keys are ignored.
struct TumbloQuery {
  std::optional<std::string> name;
  std::optional<std::uint32_t> count;
  std::optional<std::uint32_t> height;
  std::optional<std::uint32_t> duration;
  std::optional<std::uint32_t> keep;
};

// Throws the plain-text 400 refusal when a listed key is given twice or a number is not a
// decimal from 0 to 4294967295. Text that is not UTF-8 has its bad bytes replaced by U+FFFD.
TumbloQuery read_tumblo_query(std::string_view query);

// {"type": command, "game": "tumblo", ...clamped parameters}; nothing for an unknown command.
std::optional<json> build_tumblo_action(std::string_view command, const TumbloQuery& query);

// Trimmed, "API request" when missing or blank, cut to 64 characters. Expects UTF-8 text.
std::string api_caller_name(const std::optional<std::string>& name);

// Publishes the action on game_events while Tumblo runs with its package open. Throws ApiError:
// 403 "Start this game from the Games page.", 400 "Tumblo is not connected yet.".
json deliver_tumblo_action(const AppState& state, json action);

// POST /api/games/tumblo/actions/{action} and POST /api/games/tumblo/reset:
// {"ok": true, "status": "requested"}.
boost::asio::awaitable<Response> tumblo_action(const AppState& state, Request& request);
boost::asio::awaitable<Response> tumblo_reset(const AppState& state, Request& request);

}  // namespace vt
