// The Tumblo control routes from outside: the action that reaches game_events for each address,
// and the refusals that publish nothing.
#include "games/tumblo_controls.hpp"
#include "http/api_error.hpp"
#include "package/game_package.hpp"
#include "package/package_writer.hpp"
#include "relay/relay_state.hpp"
#include "support/running_host.hpp"

#include <gtest/gtest.h>

#include <variant>

namespace vt::test {
namespace {

// Each test gets its own host and a receiver that is subscribed before the first request, so an
// action published by a route can be read back with published().
class TumbloControls : public ::testing::Test {
 protected:
  // Both steps are preconditions for a 200: without the online link the routes answer 503, and
  // without Tumblo running with an open package they answer 403.
  TumbloControls() {
    host_.state().relay->set_link_state(LinkState::online());
    run_game("tumblo");
  }

  // Makes `id` the running game and its package the only open one, so run_game("bravo") also takes
  // Tumblo's package away. The package is built in memory before the write view is taken, and the
  // view is held until the return.
  void run_game(const std::string& id) const {
    const std::vector<PackageSource> files{{"index.html", "text/html; charset=utf-8", "<p>game</p>"}};
    auto package = open_package(write_package(files).value()).value();
    auto view = host_.state().game->write();
    view.game.running = id;
    view.game.packages.clear();
    view.game.packages.emplace(id, package);
  }

  // With no reply from the host this gives a default HttpReply, so a lost connection reaches the
  // caller's checks instead of an empty optional being read.
  HttpReply post(const std::string& target) const {
    return host_.send("POST", target, {}).value_or(HttpReply{});
  }

  // What the route published since the last call; null when nothing.
  json published() {
    // This does not wait, so the tests rely on a route publishing before it replies. Each call
    // takes one event off the receiver; a second call never sees the same action again.
    auto received = events_->try_receive();
    if (!received) return nullptr;
    // Anything but an action becomes a string, which equals no expected object and is not null
    // either, so it fails both kinds of check.
    const auto* value = std::get_if<std::shared_ptr<const json>>(&*received);
    return value ? **value : json("(lagged or closed)");
  }

  // The order of these two matters: events_ subscribes through host_ when it is initialized, and
  // is destroyed before it.
  RunningHost host_;
  std::optional<Bus::Receiver> events_{host_.state().game_events->subscribe()};
};

TEST_F(TumbloControls, CommandsAreClampedAndPublished) {
  struct Case {
    std::string target;
    std::string members;  // the action's parameters
  };
  // Values out of range are pulled to the nearest bound, while absent ones take the default:
  // height=0 gives 5, but no height gives 100. 4294967295 still fits 32 unsigned bits and is
  // clamped; one more is refused in a later test. Parameters the command does not use are left out
  // of the action, and unknown names may even repeat.
  const std::vector<Case> cases = {
      {"jump", R"({"count":1,"height":100})"},
      {"jump?count=0&height=0", R"({"count":1,"height":5})"},
      {"jump?count=11&height=2001", R"({"count":10,"height":2000})"},
      {"jump?count=10&height=2000", R"({"count":10,"height":2000})"},
      {"jump?count=1&height=5", R"({"count":1,"height":5})"},
      {"jump?count=4294967295&height=4294967295", R"({"count":10,"height":2000})"},
      {"jump?duration=0&keep=7", R"({"count":1,"height":100})"},
      {"left?duration=0", R"({"duration":1})"},
      {"left", R"({"duration":250})"},
      {"right?duration=10001", R"({"duration":10000})"},
      {"down?duration=10000", R"({"duration":10000})"},
      {"down?duration=007", R"({"duration":7})"},
      {"lock?keep=0", R"({"keep":0})"},
      {"lock?keep=101", R"({"keep":100})"},
      {"lock?keep=100", R"({"keep":100})"},
      {"lock", R"({"keep":1})"},
      {"kill?count=5&keep=3&other=x&other=y&&", "{}"},
      {"unlock", "{}"},
      {"restart", "{}"},
      {"release", "{}"},
      {"clear", "{}"},
  };
  for (const auto& c : cases) {
    const auto reply = post("/api/games/tumblo/actions/" + c.target);
    EXPECT_EQ(reply.status, 200u) << c.target;
    EXPECT_EQ(reply.body, R"({"ok":true,"status":"requested"})") << c.target;
    json expected = json::parse(c.members);
    expected.update(json::parse(R"({"_display":{"avatar":null,"name":"API request","source":"api"},
                                    "game":"tumblo","username":"API request"})"));
    // The type is the target up to the question mark: "jump?count=0&height=0" gives "jump". With
    // no question mark, find returns npos and substr keeps the whole target.
    expected["type"] = c.target.substr(0, c.target.find('?'));
    EXPECT_EQ(published(), expected) << c.target;
  }
  // Each case took one event, so an empty receiver here shows that no command published twice.
  EXPECT_TRUE(published().is_null());
}

TEST_F(TumbloControls, ResetAsksTheGameToEraseItsProgress) {
  const auto reply = post("/api/games/tumblo/reset?name=Ann");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body, R"({"ok":true,"status":"requested"})");
  EXPECT_EQ(
      dump_json(published()),
      R"({"_display":{"avatar":null,"name":"Ann","source":"api"},"game":"tumblo","type":"reset_save","username":"Ann"})");
}

TEST_F(TumbloControls, CallerNames) {
  const std::string seventy(70, 'n');
  struct Case {
    std::string query;
    std::string name;
  };
  // The name is decoded, trimmed and cut to 64 characters, not bytes: 63 letters and two é keep
  // the first é, which makes 65 bytes. The parameter's own name is decoded too, so n%61me counts
  // as name.
  const std::vector<Case> cases = {
      {"", "API request"},
      {"?name=", "API request"},
      {"?name=+++%20", "API request"},
      {"?name=++Ann%09", "Ann"},
      {"?name=%E3%80%80Ann%E3%80%80", "Ann"},  // ideographic spaces are white space too
      {"?name=" + seventy, std::string(64, 'n')},
      {"?name=" + std::string(63, 'a') + "%C3%A9%C3%A9", std::string(63, 'a') + "\xC3\xA9"},
      {"?name=A%0Ab", "A\nb"},  // control characters stay
      {"?name=%FFAnn%C3",
       "\xEF\xBF\xBD"
       "Ann\xEF\xBF\xBD"},               // bytes that are not UTF-8
      {"?name=50%25+off%", "50% off%"},  // a stray percent sign stays as it is
      {"?n%61me=Bob", "Bob"},
  };
  for (const auto& c : cases) {
    const auto reply = post("/api/games/tumblo/actions/kill" + c.query);
    EXPECT_EQ(reply.status, 200u) << c.query;
    // Kept in a variable because reading consumes the event, and both fields must come from the
    // same action.
    const json action = published();
    EXPECT_EQ(action["username"], c.name) << c.query;
    EXPECT_EQ(action["_display"]["name"], c.name) << c.query;
  }
}

TEST_F(TumbloControls, UnreadableQueriesAreRefusedBeforeTheCommand) {
  // The values are checked even for commands that use none of them, such as kill. Names are
  // compared after decoding, so c%6Funt=1&count=2 is a repeated count.
  const std::vector<std::string> queries = {
      "count=-1",          "count=abc",         "count=",   "count",    "count=1&count=2",
      "height=4294967296", "duration=%2B5",     "keep=1.0", "count=+5", "keep=99999999999999999999",
      "name=a&name=b",     "c%6Funt=1&count=2",
  };
  for (const auto& query : queries) {
    for (const std::string& path :
         {std::string("actions/kill"), std::string("actions/bogus"), std::string("reset")}) {
      const auto reply = post("/api/games/tumblo/" + path + "?" + query);
      EXPECT_EQ(reply.status, 400u) << path << "?" << query;
      // An unknown command also gives 400, so the plain-text type is what tells a refused query
      // from a refused command.
      EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8") << path << "?" << query;
    }
  }
  EXPECT_TRUE(published().is_null());
}

TEST_F(TumbloControls, RefusalsPublishNothing) {
  struct Case {
    std::string target;
    unsigned status;
    std::string body;
  };
  const auto unsupported = R"({"error":"Unsupported Tumblo action."})";
  // Commands match exactly, including case and a trailing space. reset_save is the type that the
  // reset route publishes, yet it is not accepted as an action.
  for (const auto& c : std::vector<Case>{{"actions/JUMP", 400, unsupported},
                                         {"actions/fly", 400, unsupported},
                                         {"actions/reset_save", 400, unsupported},
                                         {"actions/jump%20", 400, unsupported}}) {
    const auto reply = post("/api/games/tumblo/" + c.target);
    EXPECT_EQ(reply.status, c.status) << c.target;
    EXPECT_EQ(reply.body, c.body) << c.target;
  }

  run_game("bravo");
  for (const char* target : {"actions/jump", "reset"}) {
    const auto reply = post(std::string("/api/games/tumblo/") + target);
    EXPECT_EQ(reply.status, 403u) << target;
    EXPECT_EQ(reply.body, R"({"error":"Start this game from the Games page."})") << target;
  }
  // An unknown command is refused whether or not Tumblo runs.
  EXPECT_EQ(post("/api/games/tumblo/actions/fly").body, unsupported);
  {
    // The inner scope ends the write view before the next request, whose handler has to look at
    // the same game state.
    auto view = host_.state().game->write();
    view.game.running = "tumblo";  // running, but its package is not open
    view.game.packages.clear();
  }
  EXPECT_EQ(post("/api/games/tumblo/reset").status, 403u);
  EXPECT_TRUE(published().is_null());
}

// The host's own arena forwarder always listens on game_events, so this refusal is only seen
// on a state without it.
TEST(TumbloDelivery, WithNoListenerAtAllTumbloIsNotConnected) {
  // Only the game and the bus are set, and the delivery is called directly, without a route or its
  // gates.
  AppState state;
  state.game = std::make_shared<GameLock>();
  state.game_events = Bus::create();
  const std::vector<PackageSource> files{{"index.html", "text/html; charset=utf-8", "<p>game</p>"}};
  {
    auto view = state.game->write();
    view.game.running = "tumblo";
    view.game.packages.emplace("tumblo", open_package(write_package(files).value()).value());
  }
  try {
    deliver_tumblo_action(state, json{{"type", "jump"}});
    ADD_FAILURE() << "delivered with no listener";
  } catch (const ApiError& error) {
    EXPECT_EQ(error.status, 400u);
    EXPECT_EQ(error.message, "Tumblo is not connected yet.");
  }
  // The receiver is the only thing that changed since the refusal. It needs a name, since a
  // temporary would be gone before the delivery.
  auto listener = state.game_events->subscribe();
  EXPECT_EQ(deliver_tumblo_action(state, json{{"type", "jump"}}),
            json::parse(R"({"ok":true,"status":"requested"})"));
  EXPECT_TRUE(listener.try_receive().has_value());
}

TEST_F(TumbloControls, OfflineTheGateAnswersFirst) {
  host_.state().relay->set_link_state(LinkState::offline("Vantorelle is unreachable. Retrying…"));
  // The second target has both an unknown command and an unreadable count, each a 400 when online;
  // the 503 shows that the gate comes before both checks.
  for (const char* target : {"actions/jump", "actions/bogus?count=-1", "reset"}) {
    const auto reply = post(std::string("/api/games/tumblo/") + target);
    EXPECT_EQ(reply.status, 503u) << target;
    EXPECT_EQ(
        reply.body,
        R"({"error":"Vantorelle is unavailable. Check your internet connection and try again.","offline":true})");
  }
  EXPECT_TRUE(published().is_null());
}

}  // namespace
}  // namespace vt::test
