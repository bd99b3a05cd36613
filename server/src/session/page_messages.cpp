#include "session/page_messages.hpp"

#include "app/active_game.hpp"
#include "app/game_id.hpp"
#include "games/game_actions.hpp"
#include "lib/base/utf8.hpp"
#include "lib/bus/bus.hpp"
#include "lib/json/json_member.hpp"
#include "relay/relay_state.hpp"
#include "session/session_socket.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace vt {
namespace {

constexpr std::size_t max_action_bytes = 4096;

}  // namespace

json control_error(std::string_view of, std::string_view text) {
  return {{"error", text}, {"of", of}, {"type", "control-error"}};
}

std::optional<json> send_to_relay_or_error(const AppState& state, std::string_view of, const json& message) {
  if (auto sent = send_to_relay(*state.relay, message); !sent) return control_error(of, sent.error().text);
  return std::nullopt;
}

std::optional<std::string> clean_username(std::string_view username) {
  std::string cleaned(trim_unicode_space(username));
  cleaned.erase(0, std::min(cleaned.find_first_not_of('@'), cleaned.size()));
  const bool fits = cleaned.size() >= 2 && cleaned.size() <= 24 &&
                    std::all_of(cleaned.begin(), cleaned.end(), [](unsigned char c) {
                      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                             c == '.' || c == '_';
                    });
  if (!fits) return std::nullopt;
  return cleaned;
}

std::string clean_caller_name(std::string_view name) {
  std::string without_controls;
  const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
  const auto length = static_cast<int32_t>(name.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) continue;  // the JSON reader only hands over valid UTF-8; skip anything else
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) continue;
    without_controls.append(name.substr(start, i - start));
  }
  std::string trimmed(trim_unicode_space(without_controls));
  std::string cut;
  int32_t count = 0;
  const auto* t = reinterpret_cast<const uint8_t*>(trimmed.data());
  const auto t_length = static_cast<int32_t>(trimmed.size());
  for (int32_t i = 0; i < t_length && count < 20; ++count) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(t, i, t_length, c);
    cut.append(trimmed, start, i - start);
  }
  std::string result(trim_unicode_space(cut));
  return result.empty() ? "Vantorelle" : result;
}

namespace {

std::optional<json> test_action(const AppState& state, const json& message) {
  std::optional<std::string> running;
  {
    auto view = expect_game_read(*state.game);
    running = view.game.running;
  }
  if (!running) return control_error("test-action", "Start a game first.");
  const json* found = find_member(message, "action");
  if (found == nullptr || !found->is_object()) return control_error("test-action", "Invalid action.");
  json action = *found;
  if (dump_json(action).size() > max_action_bytes || find_string_member(action, "type") == nullptr)
    return control_error("test-action", "Invalid action.");

  action = attach_identity(std::move(action), clean_caller_name(string_member_or_empty(message, "name")),
                           std::nullopt, "test");
  action["game"] = *running;
  state.game_events->publish(action);
  return json{{"action", std::move(action)},
              {"origin", {{"event", "manual"}, {"game", *running}}},
              {"type", "action"}};
}

}  // namespace

std::optional<json> handle_page_message(const AppState& state, std::string_view text) {
  const auto message = parse_json(text);
  if (!message || !message->is_object()) return std::nullopt;
  const std::string type = string_member_or_empty(*message, "type");
  if (type == "ping") return json{{"type", "pong"}};
  if (type == "use-mock" || type == "disconnect")
    return send_to_relay_or_error(state, type, {{"type", type}});
  if (type == "connect") {
    const auto username = clean_username(string_member_or_empty(*message, "username"));
    if (!username) return control_error(type, "Enter a valid TikTok username.");
    return send_to_relay_or_error(state, type, {{"type", "connect"}, {"username", *username}});
  }
  if (type == "select-game") {
    const std::string game = string_member_or_empty(*message, "game");
    if (!is_package_game_id(game)) return control_error(type, "Unknown game.");
    return send_to_relay_or_error(state, type, {{"game", game}, {"type", "select-game"}});
  }
  if (type == "test-action") return test_action(state, *message);
  return std::nullopt;
}

}  // namespace vt
