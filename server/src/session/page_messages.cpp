/*
 * Turns one text frame from the page into a relay message, a direct reply or nothing.
 * handle_page_message parses the frame and branches on its type; a username or game id is checked
 * before it goes to the relay. Refused input and failed sends come back in the same control-error
 * form. A relay send that succeeds yields no answer, so the page hears nothing from here about it.
 */
#include "session/page_messages.hpp"

#include "app/game_id.hpp"
#include "games/page_test_actions.hpp"
#include "lib/base/utf8.hpp"
#include "lib/json/json_member.hpp"
#include "relay/relay_state.hpp"

#include <algorithm>

namespace vt {

json control_error(std::string_view of, std::string_view text) {
  return {{"error", text}, {"of", of}, {"type", "control-error"}};
}

std::optional<json> send_to_relay_or_error(const AppState& state, std::string_view of, const json& message) {
  if (auto sent = state.relay->send(message); !sent) return control_error(of, sent.error().text);
  return std::nullopt;
}

std::optional<std::string> clean_username(std::string_view username) {
  std::string cleaned(trim_unicode_space(username));
  // For "@@ann" the first other character is at 2, so two characters go. For "@@" the search finds
  // none, min turns npos into the length 2, and the empty result fails the length check.
  cleaned.erase(0, std::min(cleaned.find_first_not_of('@'), cleaned.size()));
  const bool fits = cleaned.size() >= 2 && cleaned.size() <= 24 &&
                    std::all_of(cleaned.begin(), cleaned.end(), [](unsigned char c) {
                      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                             c == '.' || c == '_';
                    });
  if (!fits) return std::nullopt;
  return cleaned;
}

std::optional<json> handle_page_message(const AppState& state, std::string_view text) {
  const auto message = parse_json(text);
  // Text that does not parse, or JSON that is not an object, is passed over without an answer and
  // the session goes on.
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
  if (type == "test-action") {
    auto answer = send_test_action(state, *message);
    if (!answer) return control_error(type, answer.error().text);
    return std::move(*answer);
  }
  return std::nullopt;
}

}  // namespace vt
