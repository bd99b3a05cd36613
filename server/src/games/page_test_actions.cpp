/*
 * Turns a test message from the page into an action on the game_events bus. send_test_action
 * checks the message, adds the caller's identity and the running game, publishes the action and
 * returns it in the answer. Refusals come back as values, not exceptions.
 */
#include "games/page_test_actions.hpp"

#include "games/active_game.hpp"
#include "games/game_actions.hpp"
#include "lib/base/utf8.hpp"
#include "lib/bus/bus.hpp"
#include "lib/json/json_member.hpp"

#include <unicode/utf8.h>

namespace vt {
namespace {

constexpr std::size_t max_action_bytes = 4096;

using TestActionResult = boost::system::result<json, TestActionRefusal>;

TestActionResult refused(std::string text) {
  return TestActionResult(boost::system::in_place_error, TestActionRefusal{std::move(text)});
}

}  // namespace

std::string clean_caller_name(std::string_view name) {
  std::string without_controls;
  const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
  const auto length = static_cast<int32_t>(name.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c;
    // U8_NEXT moves `i` past the whole sequence, so start to `i` spans one character's bytes.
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
  // Counts code points, not bytes: 25 two-byte letters are cut to 20, which is 40 bytes, and no
  // sequence is split.
  for (int32_t i = 0; i < t_length && count < 20; ++count) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(t, i, t_length, c);
    cut.append(trimmed, start, i - start);
  }
  // The cut can end on a space: 19 letters, a space and more text leave 19 letters.
  std::string result(trim_unicode_space(cut));
  return result.empty() ? "Vantorelle" : result;
}

TestActionResult send_test_action(const AppState& state, const json& message) {
  std::optional<std::string> running;
  {
    auto view = state.game->read();
    running = view.game.running;
  }
  if (!running) return refused("Start a game first.");
  const json* found = find_member(message, "action");
  if (found == nullptr || !found->is_object()) return refused("Invalid action.");
  json action = *found;
  // The size is that of the action as the page sent it, before identity and game are added, so the
  // published one may be longer.
  if (dump_json(action).size() > max_action_bytes || find_string_member(action, "type") == nullptr)
    return refused("Invalid action.");

  action = attach_identity(std::move(action), clean_caller_name(string_member_or_empty(message, "name")),
                           std::nullopt, "test");
  // Overwrites any `game` the page sent; the player streams forward an action only when this
  // member matches their game.
  action["game"] = *running;
  // Must come before the answer is built, which moves `action` away.
  state.game_events->publish(action);
  json answer = {{"action", std::move(action)},
                 {"origin", {{"event", "manual"}, {"game", *running}}},
                 {"type", "action"}};
  return TestActionResult(boost::system::in_place_value, std::move(answer));
}

}  // namespace vt
