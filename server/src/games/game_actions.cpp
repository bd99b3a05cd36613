/*
 * Turns relay messages about viewers into commands for the running game. For each message the loop
 * reads which game runs, takes name and avatar from the message's origin, fills them into the
 * action and publishes the result. Messages that arrive while no game runs are dropped, not kept
 * for later.
 */
#include "games/game_actions.hpp"

#include "lib/base/utf8.hpp"
#include "lib/json/json_member.hpp"
#include "lib/runtime/road_strand.hpp"
#include "lib/runtime/strand_hop.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <variant>

namespace vt {
namespace {

constexpr std::string_view placeholder = "{username}";

// The search goes on in the original text behind each placeholder, so a viewer named "{username}"
// is put in once and the loop still ends.
std::string replace_placeholder(const std::string& text, std::string_view name) {
  std::string out;
  std::size_t from = 0;
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, from)) {
    out.append(text, from, at - from);
    out.append(name);
    from = at + placeholder.size();
  }
  out.append(text, from);
  return out;
}

// A string `user` is the name itself; an object gives its uniqueId. "Viewer" stands in when
// neither is a string, but an empty string counts as a name.
std::string viewer_name(const json* origin) {
  const json* user = origin ? find_member(*origin, "user") : nullptr;
  if (user && user->is_string()) return user->get<std::string>();
  if (const json* unique_id = user ? find_member(*user, "uniqueId") : nullptr;
      unique_id && unique_id->is_string())
    return unique_id->get<std::string>();
  return "Viewer";
}

// The first string among /avatar, /profilePictureUrl and /user/profilePictureUrl decides.
std::optional<std::string> viewer_avatar(const json* origin) {
  if (!origin) return std::nullopt;
  const json* user = find_member(*origin, "user");
  for (const json* candidate : {find_member(*origin, "avatar"), find_member(*origin, "profilePictureUrl"),
                                user ? find_member(*user, "profilePictureUrl") : nullptr}) {
    if (!candidate || !candidate->is_string()) continue;
    const auto& address = candidate->get_ref<const std::string&>();
    if (address.starts_with("https://") && address.size() <= max_avatar_bytes) return address;
    // A string that does not fit ends the search: with a plain http address in `avatar` the result
    // is none, even if profilePictureUrl holds a good one.
    return std::nullopt;
  }
  return std::nullopt;
}

// Returns a copy, so the read lock is gone before the caller builds and publishes the action.
std::optional<std::string> running_game(GameLock& game) {
  const auto view = game.read();
  return view.game.running;
}

}  // namespace

void fill_username(json& value, std::string_view name) {
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    if (text.find(placeholder) != std::string::npos) text = replace_placeholder(text, name);
  } else if (value.is_array() || value.is_object()) {
    for (auto& element : value) fill_username(element, name);
  }
}

json attach_identity(json action, std::string_view name, std::optional<std::string> avatar,
                     std::string_view source) {
  // Made valid first, because the cut counts characters and not bytes.
  const std::string cut = first_chars(lossy_utf8(name), max_username_chars);
  // Filled before `username` is added. Done afterwards, the name "a{username}" would be expanded
  // inside its own member to "aa{username}".
  fill_username(action, cut);
  // An action that is a bare string, a list or null has no place for the identity members and goes
  // back with just its strings filled.
  if (!action.is_object()) return action;
  action["username"] = cut;
  action["_display"] = json{{"name", cut},
                            {"avatar", avatar ? json(std::move(*avatar)) : json(nullptr)},
                            {"source", std::string(source)}};
  return action;
}

std::optional<json> viewer_game_action(const json& message, std::string_view game) {
  const json* origin = find_member(message, "origin");
  const json* given = find_member(message, "action");
  json action = given ? *given : json(nullptr);
  if (!action.is_object() && !action.is_null()) return std::nullopt;
  action = attach_identity(std::move(action), viewer_name(origin), viewer_avatar(origin), "tiktok");
  // Comes after attach_identity, so a message without an action becomes {"game": ...} alone, with
  // no `username` or `_display`.
  if (action.is_null()) action = json::object();
  // Set last, so it replaces a `game` the action brought along.
  action["game"] = std::string(game);
  return action;
}

namespace {

boost::asio::awaitable<void> forward_on_road(Bus::Receiver relay_actions, std::shared_ptr<GameLock> game,
                                             std::shared_ptr<Bus> game_events) {
  for (;;) {
    auto received = co_await relay_actions.receive_message();
    if (std::holds_alternative<Bus::Closed>(received)) co_return;
    const auto* message = std::get_if<Bus::Shared>(&received);
    if (!message) continue;  // fell behind: what was missed is gone for this receiver
    // Read anew for each message, so a change of game counts from the next message on.
    const auto running = running_game(*game);
    if (!running) continue;
    if (auto action = viewer_game_action((*message)->value(), *running))
      game_events->publish(std::move(*action));
  }
}

}  // namespace

boost::asio::awaitable<void> forward_viewer_actions(Bus::Receiver relay_actions,
                                                    std::shared_ptr<GameLock> game,
                                                    std::shared_ptr<Bus> game_events) {
  // On the road's strand, in step with the link that publishes and the streams that receive.
  const auto road = road_strand(co_await boost::asio::this_coro::executor);
  co_await run_on(road, forward_on_road(std::move(relay_actions), std::move(game), std::move(game_events)));
}

}  // namespace vt
