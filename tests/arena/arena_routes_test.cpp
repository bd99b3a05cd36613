// The arena status and settings routes from outside, against the fake relay and game server.
#include "arena/arena_routes.hpp"

#include "arena/signed_in_arena.hpp"

#include <gtest/gtest.h>

namespace vt::test {
namespace {

using namespace std::chrono_literals;

// The record before any set-up has run, with its members in the sorted order of the answers it is
// compared with.
constexpr const char* empty_setup = R"({"busy":false,"error":null,"progress":null,"ready":false,"step":""})";

class ArenaRoutes : public SignedInArena {
 protected:
  // A failed assertion in SetUp makes the test framework skip the test body, so the tests can
  // count on being signed in.
  void SetUp() override { ASSERT_TRUE(sign_in()); }

  // A call that brings no reply becomes a default HttpReply, which then fails the comparisons in
  // the test instead of leaving an empty optional to read from.
  HttpReply status() { return host_.get("/api/games/qorva-stars/status").value_or(HttpReply{}); }
  HttpReply settings(const std::string& body) {
    return host_.send("POST", "/api/games/qorva-stars/settings", {"Content-Type: application/json"}, body)
        .value_or(HttpReply{});
  }
};

// The order of the three stages matters: the request log is checked for emptiness after the first
// two, and the last one then has to account for exactly one request.
TEST_F(ArenaRoutes, StatusAsksTheGameServerOnlyWhileTheArenaRunsIdle) {
  // No game runs: no call.
  auto idle = status();
  EXPECT_EQ(idle.status, 200u);
  EXPECT_EQ(idle.body, std::string(R"({"server":null,"setup":)") + empty_setup + "}");

  // A set-up is busy: no call either.
  run_arena();
  // The values stand for busy, step, progress, error and ready, in that order. The fraction 0.5 is
  // exact in binary, so the float is printed as 0.5 without stray digits.
  state().arena->set_setup_for_tests(vt::Setup{true, "Installing the game…", 0.5f, std::nullopt, false});
  EXPECT_EQ(
      status().body,
      R"({"server":null,"setup":{"busy":true,"error":null,"progress":0.5,"ready":false,"step":"Installing the game…"}})");
  // Covers both stages above. The ticket count below shows that not even a ticket is fetched when
  // no call will be made.
  EXPECT_TRUE(fakes_.game_server().requests("/v1/status").empty());
  EXPECT_EQ(ticket_requests(), 0u);

  state().arena->set_setup_for_tests(vt::Setup{false, "Ready.", std::nullopt, std::nullopt, true});
  fakes_.game_server().set_status({{"online", true}, {"robots", 4}});
  EXPECT_EQ(
      status().body,
      R"({"server":{"online":true,"robots":4},"setup":{"busy":false,"error":null,"progress":null,"ready":true,"step":"Ready."}})");
  const auto sent = fakes_.game_server().requests("/v1/status");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_TRUE(sent[0].header("authorization").value_or("").starts_with("Ticket gt-"));
}

// The route answers 200 whatever the game server does, so the page still gets the set-up record.
// The server's own error text is passed on, an error page without one gets a fixed sentence, and
// an empty successful body becomes null.
TEST_F(ArenaRoutes, StatusReportsGameServerFailuresInsideAnOkAnswer) {
  run_arena();
  const struct {
    FakeReply reply;
    std::string server;
  } cases[] = {
      {FakeReply::error_reply(500, "The arena is restarting."), R"({"error":"The arena is restarting."})"},
      {FakeReply::bytes("text/html", "<h1>502</h1>", 502),
       R"({"error":"The game server refused the request."})"},
      {FakeReply{200, {}, ""}, "null"},
  };
  for (const auto& c : cases) {
    fakes_.game_server().queue_reply("/v1/status", c.reply);
    const auto answer = status();
    EXPECT_EQ(answer.status, 200u);
    EXPECT_EQ(answer.body, R"({"server":)" + c.server + R"(,"setup":)" + empty_setup + "}");
  }
}

// Three status calls share one ticket, so the arena keeps it between requests.
TEST_F(ArenaRoutes, TheTicketIsAskedForOnceWhileItIsFresh) {
  run_arena();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(status().status, 200u);
  EXPECT_EQ(fakes_.game_server().requests("/v1/status").size(), 3u);
  EXPECT_EQ(ticket_requests(), 1u);
}

// A ticket with 300,000 ms left, five minutes, is already too close to its end to be kept: the
// second call asks the relay again although the first ticket has not expired.
TEST_F(ArenaRoutes, AShortLivedTicketIsAskedForEachTime) {
  run_arena();
  for (const char* ticket : {"short-1", "short-2"}) {
    // Both sides are prepared before the call: the game server has to accept the ticket that the
    // relay is about to hand out.
    fakes_.game_server().accept_ticket(ticket);
    fakes_.relay().queue_reply("get-game-ticket", json{{"expiresAt", unix_time_ms() + 300'000},
                                                       {"game", "qorva-stars"},
                                                       {"ticket", ticket},
                                                       {"type", "game-ticket"}});
    EXPECT_EQ(status().body, R"({"server":)" + dump_json(fakes_.game_server().status()) + R"(,"setup":)" +
                                 empty_setup + "}");
  }
  const auto sent = fakes_.game_server().requests("/v1/status");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("authorization"), "Ticket short-1");
  EXPECT_EQ(sent[1].header("authorization"), "Ticket short-2");
}

// The second call sends the kept ticket, is refused, fetches a new one and repeats the request, so
// the page sees no failure. Two page calls thus make three requests and two ticket fetches.
TEST_F(ArenaRoutes, ARevokedTicketIsReplacedOnce) {
  run_arena();
  EXPECT_EQ(status().status, 200u);
  fakes_.game_server().revoke_tickets();
  const auto answer = status();
  EXPECT_EQ(answer.body,
            R"({"server":)" + dump_json(fakes_.game_server().status()) + R"(,"setup":)" + empty_setup + "}");
  const auto sent = fakes_.game_server().requests("/v1/status");
  ASSERT_EQ(sent.size(), 3u);
  // Requests 1 and 2 carry the same ticket, the second time after it was revoked; request 3
  // carries the replacement.
  EXPECT_EQ(sent[0].header("authorization"), sent[1].header("authorization"));
  EXPECT_NE(sent[1].header("authorization"), sent[2].header("authorization"));
  EXPECT_EQ(ticket_requests(), 2u);
}

// Limits are inclusive and values must be JSON integers: 1000.0 and 1e3 are refused although they
// equal the lower limit. safeHp is checked first, so its text wins when both are wrong, and one
// bad value stops the good one from being sent. Null counts as absent, and a body that is no
// object has nothing to change.
TEST_F(ArenaRoutes, SettingsChecksTable) {
  const std::string safe_text = R"({"error":"Safe health must be between 1,000 and 16,000,000."})";
  const std::string match_text = R"({"error":"Match time must be between 5 and 45 minutes."})";
  const std::string nothing_text = R"({"error":"Nothing to change."})";
  // The successful rows build on each other, as the fake game server keeps its settings: the row
  // that sends only safeHp 1000 is answered with matchMinutes 45 from the row before. Their order
  // must stay.
  const struct {
    std::string body;
    unsigned status;
    std::string answer;
    std::optional<std::string> sent;  // what reached /v1/settings, if anything
  } cases[] = {
      {R"({"safeHp":999})", 400, safe_text, std::nullopt},
      {R"({"safeHp":1000.0})", 400, safe_text, std::nullopt},
      {R"({"safeHp":1e3})", 400, safe_text, std::nullopt},
      {R"({"safeHp":-5})", 400, safe_text, std::nullopt},
      {R"({"safeHp":"2000"})", 400, safe_text, std::nullopt},
      {R"({"safeHp":16000001})", 400, safe_text, std::nullopt},
      {R"({"safeHp":5,"matchMinutes":99})", 400, safe_text, std::nullopt},
      {R"({"matchMinutes":4})", 400, match_text, std::nullopt},
      {R"({"matchMinutes":46})", 400, match_text, std::nullopt},
      {R"({"matchMinutes":true})", 400, match_text, std::nullopt},
      {R"({"safeHp":2000,"matchMinutes":5.5})", 400, match_text, std::nullopt},
      {"{}", 400, nothing_text, std::nullopt},
      {R"({"safeHp":null,"matchMinutes":null,"other":1})", 400, nothing_text, std::nullopt},
      {"[1000]", 400, nothing_text, std::nullopt},
      {"42", 400, nothing_text, std::nullopt},
      {R"({"safeHp":null,"matchMinutes":45})", 200, R"({"matchMinutes":45,"ok":true,"safeHp":1000000})",
       R"({"matchMinutes":45})"},
      {R"({"safeHp":1000})", 200, R"({"matchMinutes":45,"ok":true,"safeHp":1000})", R"({"safeHp":1000})"},
      {R"({"safeHp":16000000,"matchMinutes":5})", 200, R"({"matchMinutes":5,"ok":true,"safeHp":16000000})",
       R"({"matchMinutes":5,"safeHp":16000000})"},
  };
  for (const auto& c : cases) {
    // The request log grows through the table, so each row is judged by the difference it makes.
    const std::size_t before = fakes_.game_server().requests("/v1/settings").size();
    const auto answer = settings(c.body);
    EXPECT_EQ(answer.status, c.status) << c.body;
    EXPECT_EQ(answer.body, c.answer) << c.body;
    const auto sent = fakes_.game_server().requests("/v1/settings");
    if (!c.sent) {
      EXPECT_EQ(sent.size(), before) << c.body;
      continue;
    }
    ASSERT_EQ(sent.size(), before + 1) << c.body;
    // What is sent is built anew from the accepted values: the null safeHp is left out.
    EXPECT_EQ(sent.back().body, *c.sent) << c.body;
    EXPECT_EQ(sent.back().header("content-type"), "application/json") << c.body;
  }
}

// A successful answer is passed on without checking its values, so "lots" goes through, and an
// absent member becomes null.
TEST_F(ArenaRoutes, SettingsPassTheGameServersAnswerOrItsFailure) {
  fakes_.game_server().queue_reply("/v1/settings", FakeReply::json_reply({{"ok", true}, {"safeHp", "lots"}}));
  auto partial = settings(R"({"safeHp":5000})");
  EXPECT_EQ(partial.status, 200u);
  EXPECT_EQ(partial.body, R"({"matchMinutes":null,"ok":true,"safeHp":"lots"})");

  fakes_.game_server().queue_reply("/v1/settings", FakeReply::error_reply(409, "A match is running."));
  auto refused = settings(R"({"safeHp":5000})");
  // The game server's 409 reaches the page as 503; only its text is kept.
  EXPECT_EQ(refused.status, 503u);
  EXPECT_EQ(refused.body, R"({"error":"A match is running."})");

  // An empty body with status 200 still counts as success, with both values unknown.
  fakes_.game_server().queue_reply("/v1/settings", FakeReply{200, {}, ""});
  EXPECT_EQ(settings(R"({"matchMinutes":10})").body, R"({"matchMinutes":null,"ok":true,"safeHp":null})");

  // A ticket the relay will not grant fails the call with the relay's text.
  state().arena->forget_ticket();
  // The calls above left a ticket in the arena. With it forgotten, the next call has to ask the
  // relay and so meets this refusal.
  fakes_.relay().queue_reply(
      "get-game-ticket",
      json{{"type", "control-error"}, {"of", "get-game-ticket"}, {"error", "No arena for this account."}});
  auto no_ticket = settings(R"({"matchMinutes":10})");
  EXPECT_EQ(no_ticket.status, 503u);
  EXPECT_EQ(no_ticket.body, R"({"error":"No arena for this account."})");
}

// The first body is broken JSON under the right content type, the second valid JSON under the
// wrong one, so each status has a single cause.
TEST_F(ArenaRoutes, BodiesTheReaderRefusesNeverReachTheHandler) {
  auto not_json =
      host_.send("POST", "/api/games/qorva-stars/settings", {"Content-Type: application/json"}, "{");
  ASSERT_TRUE(not_json);
  EXPECT_EQ(not_json->status, 400u);
  auto wrong_type = host_.send("POST", "/api/games/qorva-stars/settings", {"Content-Type: text/plain"},
                               R"({"safeHp":2000})");
  ASSERT_TRUE(wrong_type);
  EXPECT_EQ(wrong_type->status, 415u);
  // One check at the end covers both attempts.
  EXPECT_TRUE(fakes_.game_server().requests("/v1/settings").empty());
}

// A plain test with a host of its own, since the fixture would sign in first. Nothing here
// connects the host, so the gate answers.
TEST(ArenaRoutesOffline, BothRoutesAreBehindTheOnlineGate) {
  RunningHost host;
  const std::string offline =
      R"({"error":"Vantorelle is unavailable. Check your internet connection and try again.","offline":true})";
  auto status = host.get("/api/games/qorva-stars/status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 503u);
  EXPECT_EQ(status->body, offline);
  // The body would pass the settings checks, so the 503 can only come from the gate and not from a
  // refused value.
  auto settings = host.send("POST", "/api/games/qorva-stars/settings", {"Content-Type: application/json"},
                            R"({"safeHp":2000})");
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->status, 503u);
  EXPECT_EQ(settings->body, offline);
}

}  // namespace
}  // namespace vt::test
