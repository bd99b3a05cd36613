/*
 * Makes up live-room traffic for tests: next() draws one viewer event from the fixed tables and
 * returns it as the first message, with the actions it sets off behind it. fired_actions() matches
 * the event against the binding records and remembers, under each binding's id, the likes not yet
 * spent and the time of the last firing, so a result depends on the calls before it. The caller
 * passes the time in, so a cooldown can pass without a real wait.
 */
#include "fakes/demo_stream.hpp"

#include <algorithm>
#include <array>

namespace vt::test {

namespace {

struct DemoGift {
  long long id;
  const char* name;
  int coins;
};

constexpr std::array<DemoGift, 4> gifts = {{
    {5655, "Rose", 1},
    {5487, "Finger Heart", 5},
    {5879, "Doughnut", 30},
    {11046, "Galaxy", 1000},
}};

constexpr std::array<std::pair<const char*, const char*>, 5> viewers = {{
    {"mira.plays", "Mira"},
    {"tobi_77", "Tobi"},
    {"lunaglow", "Luna"},
    {"kaito.dev", "Kaito"},
    {"sam_watches", "Sam"},
}};

constexpr std::array<const char*, 5> comments = {"hello!", "jump!", "more robots please", "gg",
                                                 "this is fun"};

// Spaces become dashes and letters small, so "Finger Heart" gives finger-heart.webp. Taking each
// character as unsigned char keeps std::tolower defined for bytes above 127.
std::string picture_of(const DemoGift& gift) {
  std::string name = gift.name;
  std::replace(name.begin(), name.end(), ' ', '-');
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return "https://p16-webcast.cdn.test/gift/" + name + ".webp";
}

std::string lower_ascii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return text;
}

// A missing member, one of another type and a non-object all read as empty, so a malformed binding
// is passed over instead of throwing.
std::string string_or_empty(const json& object, const char* name) {
  if (!object.is_object()) return {};
  const auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string{};
}

// What a gift fires in a game whose streamer bound nothing to it.
json plain_action(std::string_view game, long long repeat) {
  if (game == "qorva-stars")
    return {{"count", repeat}, {"pos", "random"}, {"type", "spawn"}, {"unit", "CoopMeleeEnemy1"}};
  // The distance grows with the repeat count: a gift sent three times gives 90 meters.
  if (game == "beast-trail") return {{"dir", 1}, {"meters", 30 * repeat}, {"type", "meters"}};
  return {{"count", repeat}, {"height", 150}, {"type", "jump"}};
}

}  // namespace

json demo_gifts() {
  json list = json::array();
  for (const auto& gift : gifts)
    list.push_back(
        {{"coins", gift.coins}, {"id", gift.id}, {"image", picture_of(gift)}, {"name", gift.name}});
  return list;
}

DemoStream::DemoStream(unsigned seed) : random_(seed) {}

std::vector<json> DemoStream::next(const json& bindings, std::string_view game,
                                   std::chrono::steady_clock::time_point now) {
  // Needs a count of at least 1, since count - 1 would wrap around at 0.
  const auto pick = [this](std::size_t count) {
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(random_);
  };
  const auto& [unique_id, nickname] = viewers[pick(viewers.size())];
  const json user = {{"nickname", nickname}, {"uniqueId", unique_id}};

  json event;
  // Of the ten equally likely values, 0 to 3 make a gift, 4 to 6 likes and 7 to 9 a comment.
  const std::size_t kind = pick(10);
  if (kind < 4) {
    const DemoGift& gift = gifts[pick(gifts.size())];
    event = {{"diamondCount", gift.coins},
             {"giftId", gift.id},
             {"giftName", gift.name},
             {"giftPictureUrl", picture_of(gift)},
             {"kind", "gift"},
             {"repeatCount", 1 + static_cast<long long>(pick(3))},
             {"user", user}};
  } else if (kind < 7) {
    // Between 5 and 24 likes.
    event = {{"kind", "likes"}, {"likeCount", 5 + static_cast<long long>(pick(20))}, {"user", user}};
  } else {
    event = {{"comment", comments[pick(comments.size())]}, {"kind", "chat"}, {"user", user}};
  }

  std::vector<json> messages;
  messages.push_back(json{{"event", event}, {"type", "live-event"}});
  for (auto& action : fired_actions(event, bindings, now))
    messages.push_back({{"action", std::move(action)},
                        {"origin", {{"kind", event["kind"]}, {"user", user}}},
                        {"type", "action"}});
  // Only the event itself is in the list, so no binding fired. That includes a gift whose binding
  // is still cooling down: it gets the plain action too.
  if (messages.size() == 1 && event["kind"] == "gift") {
    messages.push_back({{"action", plain_action(game, event["repeatCount"].get<long long>())},
                        {"origin", {{"kind", "gift"}, {"user", user}}},
                        {"type", "action"}});
  }
  return messages;
}

json DemoStream::fired_actions(const json& event, const json& bindings,
                               std::chrono::steady_clock::time_point now) {
  json fired = json::array();
  if (!bindings.is_array()) return fired;
  const std::string kind = event["kind"].get<std::string>();
  for (const auto& binding : bindings) {
    // A binding without "enabled" counts as on; only a literal false turns it off. The object
    // check comes first because value() throws on other types.
    if (!binding.is_object() || binding.value("enabled", json(true)) == false) continue;
    const json trigger = binding.value("trigger", json());
    const json action = binding.value("action", json());
    // The kind is never empty, so passing this test also proves that the trigger is an object,
    // which the value() calls on it below rely on.
    if (string_or_empty(trigger, "type") != kind || !action.is_object()) continue;
    const std::string id = string_or_empty(binding, "id");
    const json cooldown = binding.value("cooldownMs", json(0));
    // A binding that is cooling down is skipped before its likes are counted, so likes that arrive
    // meanwhile add nothing to its total. The contains() test keeps a first firing from being
    // measured against a default time.
    if (cooldown.is_number_integer() && cooldown.get<long long>() > 0 && last_fired_.contains(id) &&
        now - last_fired_[id] < std::chrono::milliseconds(cooldown.get<long long>()))
      continue;

    int times = 0;
    if (kind == "gift") {
      // Either the name, in any letter case, or the id is enough. A match fires once, whatever the
      // event's repeatCount.
      const bool by_name = lower_ascii(string_or_empty(trigger, "giftName")) ==
                           lower_ascii(event["giftName"].get<std::string>());
      const bool by_id = trigger.value("giftId", json()) == event["giftId"];
      times = by_name || by_id ? 1 : 0;
    } else if (kind == "likes") {
      const json every = trigger.value("every", json(1));
      const long long step =
          every.is_number_integer() && every.get<long long>() > 0 ? every.get<long long>() : 1;
      long long& pending = likes_toward_[id];
      pending += event["likeCount"].get<long long>();
      // With every 10 and 7 likes pending, 24 more make 31: three firings, and 1 like is carried
      // over. At most five fire per event, and the remainder below drops the rest: with every 1,
      // 24 likes fire five times and leave 0.
      times = static_cast<int>(std::min<long long>(pending / step, 5));
      pending %= step;
    } else if (kind == "chat") {
      // A trigger without a text gives an empty string, which is found in every comment, so it
      // fires on all chat.
      const std::string wanted = lower_ascii(string_or_empty(trigger, "contains"));
      times = lower_ascii(event["comment"].get<std::string>()).find(wanted) != std::string::npos ? 1 : 0;
    }
    for (int i = 0; i < times; ++i) fired.push_back(action);
    // Only a real firing starts the cooldown; likes that merely add to the total do not.
    if (times > 0) last_fired_[id] = now;
  }
  return fired;
}

}  // namespace vt::test
