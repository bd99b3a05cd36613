// The identity rules of game actions and the viewer-action task from relay_actions to game_events.
#include "games/game_actions.hpp"
#include "support/running_host.hpp"
#include "support/wait_until.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <thread>

namespace vt::test {
namespace {

namespace net = boost::asio;

json parsed(std::string_view text) {
  auto value = parse_json(text);
  if (!value) throw std::invalid_argument("bad test JSON");
  return *value;
}

TEST(ViewerGameAction, NameAndAvatarRules) {
  const std::string long_avatar = "https://cdn.example/" + std::string(2048 - 20, 'a');  // 2,048 bytes
  struct Case {
    std::string message;
    std::string expected;  // compact JSON of the game action
  };
  const std::vector<Case> cases{
      // The user as a plain string is the name; no avatar anywhere.
      {R"({"type":"action","origin":{"user":"ann"},"action":{"type":"jump"}})",
       R"({"_display":{"avatar":null,"name":"ann","source":"tiktok"},"game":"tumblo","type":"jump","username":"ann"})"},
      // A user object gives its uniqueId; its picture is the third place looked at.
      {R"({"origin":{"user":{"uniqueId":"bob","profilePictureUrl":"https://p/b.png"}},"action":{"type":"jump"}})",
       R"({"_display":{"avatar":"https://p/b.png","name":"bob","source":"tiktok"},"game":"tumblo","type":"jump","username":"bob"})"},
      // No usable name: Viewer. A plain-http avatar is the first string found and rules the rest out.
      {R"({"origin":{"user":{"uniqueId":7},"avatar":"http://p/a.png","profilePictureUrl":"https://p/ok.png"},"action":{}})",
       R"({"_display":{"avatar":null,"name":"Viewer","source":"tiktok"},"game":"tumblo","username":"Viewer"})"},
      // A non-string avatar is passed over; profilePictureUrl is used.
      {R"({"origin":{"avatar":5,"profilePictureUrl":"https://p/c.png"},"action":{}})",
       R"({"_display":{"avatar":"https://p/c.png","name":"Viewer","source":"tiktok"},"game":"tumblo","username":"Viewer"})"},
      // No origin at all; members the relay sent under our names are replaced.
      {R"({"action":{"username":"forged","_display":{"name":"forged"},"game":"other","n":3}})",
       R"({"_display":{"avatar":null,"name":"Viewer","source":"tiktok"},"game":"tumblo","n":3,"username":"Viewer"})"},
      // Without an action member: only the game.
      {R"({"origin":{"user":"ann"}})", R"({"game":"tumblo"})"},
      {R"({"origin":{"user":"ann"},"action":null})", R"({"game":"tumblo"})"},
      // An origin that is not an object counts as none.
      {R"({"origin":["ann"],"action":{}})",
       R"({"_display":{"avatar":null,"name":"Viewer","source":"tiktok"},"game":"tumblo","username":"Viewer"})"},
  };
  for (const auto& c : cases) {
    const auto action = viewer_game_action(parsed(c.message), "tumblo");
    ASSERT_TRUE(action) << c.message;
    EXPECT_EQ(dump_json(*action), c.expected) << c.message;
  }

  // The avatar limit is 2,048 bytes.
  const auto with_avatar = [](const std::string& avatar) {
    return viewer_game_action(json{{"origin", {{"avatar", avatar}}}, {"action", json::object()}}, "g");
  };
  EXPECT_EQ(with_avatar(long_avatar)->at("_display").at("avatar"), long_avatar);
  EXPECT_TRUE(with_avatar(long_avatar + "a")->at("_display").at("avatar").is_null());
}

TEST(ViewerGameAction, ActionsThatAreNotObjectsAreNotPublished) {
  for (const char* action : {R"("jump")", "3", "[1]", "true"}) {
    const auto message = parsed(std::string(R"({"origin":{"user":"ann"},"action":)") + action + "}");
    EXPECT_FALSE(viewer_game_action(message, "tumblo")) << action;
  }
  EXPECT_TRUE(viewer_game_action(parsed(R"("not an object")"), "tumblo"));  // no action member: {game}
}

TEST(AttachIdentity, FillsTheNameEverywhereButInMemberNames) {
  const json action = parsed(
      R"({"type":"say","text":"hi {username}, {username}!","list":["{username}",{"deep":["x{username}y"]},4,null],)"
      R"("{username}":"kept name","flag":true})");
  const json out = attach_identity(action, "ann", std::string("https://p/a.png"), "test");
  EXPECT_EQ(dump_json(out),
            R"({"_display":{"avatar":"https://p/a.png","name":"ann","source":"test"},"flag":true,)"
            R"("list":["ann",{"deep":["xanny"]},4,null],"text":"hi ann, ann!","type":"say","username":"ann",)"
            R"("{username}":"kept name"})");
}

TEST(AttachIdentity, NameIsCutMadeValidAndNotSearchedAgain) {
  // 70 two-byte characters: the first 64 remain, in both places.
  std::string long_name;
  for (int i = 0; i < 70; ++i) long_name += "\xC3\xA9";
  const json cut = attach_identity(json::object(), long_name, std::nullopt, "api");
  std::string first_64;
  for (int i = 0; i < 64; ++i) first_64 += "\xC3\xA9";
  EXPECT_EQ(cut.at("username"), first_64);
  EXPECT_EQ(cut.at("_display").at("name"), first_64);

  // A name holding the placeholder is put in once, not expanded again.
  const json once = attach_identity(json{{"t", "<{username}>"}}, "{username}{username}", std::nullopt, "api");
  EXPECT_EQ(once.at("t"), "<{username}{username}>");

  // Bytes that are not UTF-8 become U+FFFD so that the action can always be written.
  const json mended = attach_identity(json{{"t", "{username}"}},
                                      "a\xFF"
                                      "b",
                                      std::nullopt, "api");
  EXPECT_EQ(mended.at("t"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(dump_json(mended.at("username")),
            "\"a\xEF\xBF\xBD"
            "b\"");

  // A value that is not an object only gets the name filled in.
  EXPECT_EQ(dump_json(attach_identity(json::array({"{username}"}), "ann", std::nullopt, "api")),
            R"(["ann"])");
}

// The task on an io_context of the test's own, run until it has nothing left to do.
class ForwardViewerActions : public ::testing::Test {
 protected:
  ForwardViewerActions() {
    net::co_spawn(io_, forward_viewer_actions(relay_actions_->subscribe(), game_, game_events_),
                  net::detached);
    io_.poll();
  }

  void relay_sends(std::string_view message) {
    relay_actions_->publish(parsed(message));
    io_.poll();
  }

  std::vector<std::string> published() {
    std::vector<std::string> out;
    while (auto next = out_.try_receive())
      if (auto* value = std::get_if<std::shared_ptr<const json>>(&*next)) out.push_back(dump_json(**value));
    return out;
  }

  net::io_context io_;
  std::shared_ptr<Bus> relay_actions_ = Bus::create();
  std::shared_ptr<Bus> game_events_ = Bus::create();
  std::shared_ptr<GameLock> game_ = std::make_shared<GameLock>();
  Bus::Receiver out_ = game_events_->subscribe();
};

TEST_F(ForwardViewerActions, DropsWhileNoGameRunsAndSkipsMalformedActions) {
  relay_sends(R"({"type":"action","origin":{"user":"early"},"action":{"type":"jump"}})");
  EXPECT_TRUE(published().empty());

  game_->write().game.running = "tumblo";
  relay_sends(R"({"type":"action","origin":{"user":"ann"},"action":"jump"})");
  relay_sends(R"({"type":"action","origin":{"user":"bob"},"action":{"type":"jump"}})");
  EXPECT_EQ(published(),
            std::vector<std::string>{R"({"_display":{"avatar":null,"name":"bob","source":"tiktok"},)"
                                     R"("game":"tumblo","type":"jump","username":"bob"})"});
}

TEST_F(ForwardViewerActions, GoesOnAfterFallingBehind) {
  game_->write().game.running = "tumblo";
  // More than the bus holds, published before the task gets to run.
  for (int i = 0; i < 600; ++i) relay_actions_->publish(json{{"action", {{"i", i}}}});
  io_.poll();
  const auto got = published();
  ASSERT_EQ(got.size(), 512u);
  EXPECT_NE(got.front().find(R"("i":88)"), std::string::npos);
  relay_sends(R"({"action":{"type":"after"}})");
  const auto after = published();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after.front().find(R"("type":"after")"), std::string::npos);
}

// start runs the task: a relay action reaches game_events while a game runs.
TEST(ViewerActionTask, StartedWithTheHost) {
  RunningHost host;
  auto out = host.state().game_events->subscribe();
  host.state().game->write().game.running = "tumblo";
  host.state().relay->relay_actions->publish(
      parsed(R"({"type":"action","origin":{"user":"cy"},"action":{"type":"x"}})"));
  std::optional<std::string> got;
  ASSERT_TRUE(wait_until([&] {
    if (auto next = out.try_receive())
      if (auto* value = std::get_if<std::shared_ptr<const json>>(&*next)) got = dump_json(**value);
    return got.has_value();
  }));
  EXPECT_EQ(
      got,
      R"({"_display":{"avatar":null,"name":"cy","source":"tiktok"},"game":"tumblo","type":"x","username":"cy"})");
}

}  // namespace
}  // namespace vt::test
