// The bindings routes from outside, with the test playing the relay: it takes what the host
// queued for the link and answers through the pending list as the link task would.
#include "games/bindings.hpp"
#include "relay/relay_state.hpp"
#include "support/hand_relay.hpp"
#include "support/running_host.hpp"
#include "support/taken_clock.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace vt::test {
namespace {

using namespace std::chrono_literals;

// Each test has its own running host and acts as the relay by hand. An accepted request stays
// unanswered until the relay's reply arrives, so start sends it from another thread while the test
// takes the queued message with next_sent, then feeds a reply through serve_pending or ends the
// wait with drop_pending, and collects the HTTP answer last. round does these steps in one go;
// without_relay is for requests the host must answer by itself.
class BindingsRoutes : public ::testing::Test {
 protected:
  RelayState& relay() const { return *host_.state().relay; }

  // The future comes from std::async, so its destructor waits for the exchange to finish: a test
  // that leaves early through an ASSERT still blocks here until http_exchange returns.
  std::future<std::optional<HttpReply>> start(const std::string& method, const std::string& target,
                                              const std::string& body = "",
                                              std::chrono::milliseconds timeout = 5s) {
    std::vector<std::string> lines{host_.host_line(), host_.cookie_line()};
    if (!body.empty()) lines.push_back("Content-Type: application/json");
    // The port and the finished request text are copied into the lambda, so the thread touches
    // neither the fixture nor the caller's strings.
    return std::async(std::launch::async,
                      [port = host_.port(), text = request_text(method, target, lines, body), timeout] {
                        return http_exchange(port, text, timeout);
                      });
  }

  // The next message the host queued for the relay, or null after a bounded wait.
  json next_sent() { return hand_.next_sent(); }

  // One whole round: the request, the relay's reply (nothing: the link ends), the answer.
  HttpReply round(const std::string& method, const std::string& target, const std::string& body,
                  const std::optional<json>& reply, json* sent = nullptr) {
    // The request has to be under way before next_sent is called, and must not be waited for yet:
    // its answer depends on the reply given below.
    auto answer = start(method, target, body);
    json request = next_sent();
    // EXPECT and not ASSERT, because the fatal macros return without a value and this method
    // returns an HttpReply.
    EXPECT_FALSE(request.is_null()) << target;
    if (sent) *sent = request;
    // serve_pending returns true when a waiting request took the reply, so a reply that nobody was
    // waiting for fails the test here.
    if (reply) {
      EXPECT_TRUE(relay().serve_pending(*reply)) << dump_json(*reply);
    } else {
      relay().drop_pending();
    }
    // A hang is reported at the limit, before get blocks for as long as the exchange still needs.
    // An exchange that gave nothing becomes an empty HttpReply, which then fails the caller's
    // comparisons.
    EXPECT_EQ(answer.wait_for(hang_limit), std::future_status::ready);
    return answer.get().value_or(HttpReply{});
  }

  // Sends a request that must be settled inside the host, and fails if the relay was asked
  // anything.
  HttpReply without_relay(const std::string& method, const std::string& target,
                          const std::string& body = "") {
    auto reply = start(method, target, body).get().value_or(HttpReply{});
    // Looked at after the answer is in, so a message queued while the request was handled would
    // already be there and no waiting is needed.
    EXPECT_EQ(hand_.try_sent(), std::nullopt) << target;
    return reply;
  }

  // Must stay above hand_, which is built from the relay state inside this host and is destroyed
  // before it.
  RunningHost host_;
  HandRelay hand_{relay()};  // the link's place, online
};

// Sends replies that must not match first, then the matching one, to show that the read keeps
// waiting through the wrong ones.
TEST_F(BindingsRoutes, ReadRenamesTheRelaysTriggersAndPassesTheRestThrough) {
  auto answer = start("GET", "/api/games/tumblo/bindings");
  // Taking the message first also makes sure the request has reached the relay's side before
  // replies are offered; offered earlier, they could be refused merely because nobody was waiting
  // yet.
  EXPECT_EQ(next_sent(), json::parse(R"({"game":"tumblo","type":"get-bindings"})"));
  // Replies for another game, or of another kind, are not this read's answer.
  EXPECT_FALSE(relay().serve_pending(json::parse(R"({"type":"bindings","game":"bravo","bindings":[]})")));
  // The right game and the right request name are not enough: a read is answered by a message of
  // type bindings, not by a control-ok.
  EXPECT_FALSE(
      relay().serve_pending(json::parse(R"({"type":"control-ok","of":"get-bindings","game":"tumblo"})")));
  // An error is matched by its "of" member, so a failed save does not fail a read that is waiting.
  EXPECT_FALSE(
      relay().serve_pending(json::parse(R"({"type":"control-error","of":"set-bindings","error":"x"})")));
  // The records cover the renaming (chat to comment, likes to like) and what it must leave alone:
  // a type it does not rename, a trigger that is a plain string, a type that is a number, and list
  // items that are not objects.
  const auto reply = json::parse(R"({"type":"bindings","game":"tumblo","bindings":[
      {"id":"a","trigger":{"type":"chat","contains":"jump"},"action":{"type":"jump","height":200}},
      {"id":"b","trigger":{"type":"likes","every":30}},
      {"id":"c","trigger":{"type":"gift","giftName":"Rose"},"cooldownMs":0},
      {"id":"d","trigger":{"type":"comment"}},
      {"id":"e"},
      null,
      {"id":"f","trigger":"chat"},
      {"id":"g","trigger":{"type":5}},
      7, "text", [1]]})");
  ASSERT_TRUE(relay().serve_pending(reply));
  ASSERT_EQ(answer.wait_for(hang_limit), std::future_status::ready);
  const auto got = answer.get();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200u);
  EXPECT_EQ(got->header("content-type"), "application/json");
  // Compared as text, so member order counts too: names come out sorted. A record without a
  // trigger gains "trigger":null, and a null record becomes an object holding just that.
  // "customized" is added by the host; the relay's reply has no such member.
  EXPECT_EQ(
      got->body,
      R"({"bindings":[)"
      R"({"action":{"height":200,"type":"jump"},"id":"a","trigger":{"contains":"jump","type":"comment"}},)"
      R"({"id":"b","trigger":{"every":30,"type":"like"}},)"
      R"({"cooldownMs":0,"id":"c","trigger":{"giftName":"Rose","type":"gift"}},)"
      R"({"id":"d","trigger":{"type":"comment"}},)"
      R"({"id":"e","trigger":null},)"
      R"({"trigger":null},)"
      R"({"id":"f","trigger":"chat"},)"
      R"({"id":"g","trigger":{"type":5}},)"
      R"(7,"text",[1]],"customized":true,"game":"tumblo"})");
}

// A missing list and one of the wrong type, here an object, are treated alike: the read succeeds
// with an empty array instead of failing.
TEST_F(BindingsRoutes, ReadWithoutABindingsArrayGivesAnEmptyOne) {
  for (const char* reply : {R"({"type":"bindings","game":"tumblo"})",
                            R"({"type":"bindings","game":"tumblo","bindings":{"a":1}})"}) {
    const auto got = round("GET", "/api/games/tumblo/bindings", "", json::parse(reply));
    EXPECT_EQ(got.status, 200u);
    EXPECT_EQ(got.body, R"({"bindings":[],"customized":true,"game":"tumblo"})") << reply;
  }
}

// The page's words become the relay's (comment to chat, like to likes), and a like trigger whose
// "every" is not a usable count gets 1. Of the like records, 0, 2.5, "30", a missing value, -3 and
// 1e1 become 1, while 30 is kept. 1e1 equals ten but is written as a floating-point number, so it
// is replaced as well.
TEST_F(BindingsRoutes, SaveRenamesTriggersAndRepairsLikeCounts) {
  json sent;
  const auto got =
      round("PUT", "/api/games/tumblo/bindings",
            R"({"other":1,"bindings":[
                             {"id":"a","trigger":{"type":"comment","contains":"jump"},"action":{"type":"jump"}},
                             {"trigger":{"type":"like","every":0}},
                             {"trigger":{"type":"like","every":2.5}},
                             {"trigger":{"type":"like","every":"30"}},
                             {"trigger":{"type":"like"}},
                             {"trigger":{"type":"like","every":-3}},
                             {"trigger":{"type":"like","every":1e1}},
                             {"trigger":{"type":"like","every":30}},
                             {"trigger":{"type":"likes","every":0}},
                             {"trigger":{"type":"chat"}},
                             {"trigger":{"type":"follow"}},
                             {"id":"x"},
                             null, 5, "s"]})",
            json::parse(R"({"type":"control-ok","of":"set-bindings","game":"tumblo","count":15})"), &sent);
  // The number saved is the count in the relay's confirmation; a confirmation without one gives
  // null, as SaveTakesOnlyItsOwnConfirmation shows.
  EXPECT_EQ(got.status, 200u);
  EXPECT_EQ(got.body, R"({"ok":true,"saved":15})");
  // The record that already said likes keeps its every of 0, since the repair goes with the
  // renaming of like. The body's "other" member is not passed on. A null record turns into an
  // object with a null trigger, while 5 and "s" go through unchanged.
  EXPECT_EQ(dump_json(sent),
            R"({"bindings":[)"
            R"({"action":{"type":"jump"},"id":"a","trigger":{"contains":"jump","type":"chat"}},)"
            R"({"trigger":{"every":1,"type":"likes"}},{"trigger":{"every":1,"type":"likes"}},)"
            R"({"trigger":{"every":1,"type":"likes"}},{"trigger":{"every":1,"type":"likes"}},)"
            R"({"trigger":{"every":1,"type":"likes"}},{"trigger":{"every":1,"type":"likes"}},)"
            R"({"trigger":{"every":30,"type":"likes"}},)"
            R"({"trigger":{"every":0,"type":"likes"}},)"
            R"({"trigger":{"type":"chat"}},{"trigger":{"type":"follow"}},)"
            R"({"id":"x","trigger":null},{"trigger":null},5,"s"],)"
            R"("game":"tumblo","type":"set-bindings"})");
}

// The two renamings must undo each other: chat is read as comment, and saving that same record has
// to send chat again. If one direction were changed alone, loading and saving a page would alter
// the stored bindings.
TEST_F(BindingsRoutes, ARecordReadBackIsSavedInTheRelaysWords) {
  const auto read = round(
      "GET", "/api/games/tumblo/bindings", "",
      json::parse(
          R"({"type":"bindings","game":"tumblo","bindings":[{"trigger":{"type":"chat","contains":"jump"}}]})"));
  const json page = json::parse(read.body);
  json sent;
  // Just the list is sent back, without the "customized" and "game" members that the read also
  // returned.
  round("PUT", "/api/games/tumblo/bindings", dump_json(json{{"bindings", page["bindings"]}}),
        json::parse(R"({"type":"control-ok","of":"set-bindings","game":"tumblo","count":1})"), &sent);
  EXPECT_EQ(dump_json(sent["bindings"]), R"([{"trigger":{"contains":"jump","type":"chat"}}])");
}

// The body is an array whose one element is the list of bindings, and the route takes it like an
// object with a "bindings" member.
TEST_F(BindingsRoutes, SaveTakesOnlyItsOwnConfirmation) {
  auto answer = start("PUT", "/api/games/tumblo/bindings", R"([[{"trigger":{"type":"like"}}]])");
  EXPECT_EQ(dump_json(next_sent()),
            R"({"bindings":[{"trigger":{"every":1,"type":"likes"}}],"game":"tumblo","type":"set-bindings"})");
  // Three near misses follow: another game, another request's confirmation, and another type of
  // message. Each must be left untaken with the save still waiting, or the last reply would find
  // nobody.
  EXPECT_FALSE(
      relay().serve_pending(json::parse(R"({"type":"control-ok","of":"set-bindings","game":"bravo"})")));
  EXPECT_FALSE(relay().serve_pending(json::parse(R"({"type":"control-ok","of":"connect","game":"tumblo"})")));
  EXPECT_FALSE(relay().serve_pending(json::parse(R"({"type":"bindings","game":"tumblo"})")));
  // This confirmation has no count, which is why the answer below says "saved":null and not 0.
  ASSERT_TRUE(
      relay().serve_pending(json::parse(R"({"type":"control-ok","of":"set-bindings","game":"tumblo"})")));
  ASSERT_EQ(answer.wait_for(hang_limit), std::future_status::ready);
  EXPECT_EQ(answer.get().value_or(HttpReply{}).body, R"({"ok":true,"saved":null})");
}

// The same relay failure gets a different status by route but the same error text, so a change to
// one handler's mapping shows up here.
TEST_F(BindingsRoutes, RelayFailuresAre503WhenReadingAnd400WhenSaving) {
  struct Case {
    std::optional<std::string> reply;  // nothing: the link ends
    std::string error;
  };
  // The relay's own error text is passed on when it is a string. A number, or no error member,
  // gives the general refusal, and a link that ends gives a message of its own.
  const std::vector<Case> cases = {
      {R"({"type":"control-error","of":"%s","error":"Bindings are locked."})",
       R"({"error":"Bindings are locked."})"},
      {R"({"type":"control-error","of":"%s","error":42})", R"({"error":"Vantorelle refused the request."})"},
      {R"({"type":"control-error","of":"%s"})", R"({"error":"Vantorelle refused the request."})"},
      {std::nullopt, R"({"error":"The connection to Vantorelle was lost."})"},
  };
  for (const auto& c : cases) {
    for (const std::string request : {"get-bindings", "set-bindings"}) {
      std::optional<json> reply;
      if (c.reply) {
        std::string text = *c.reply;
        // Puts the request's name into "of", so the error matches the request that is waiting. The
        // texts in the table must contain %s: without it find gives npos and replace throws.
        text.replace(text.find("%s"), 2, request);
        reply = json::parse(text);
      }
      // Picks both the method and the expected status: 503 for the read and 400 for the save.
      const bool read = request == "get-bindings";
      const auto got = read ? round("GET", "/api/games/tumblo/bindings", "", reply)
                            : round("PUT", "/api/games/tumblo/bindings", R"({"bindings":[]})", reply);
      EXPECT_EQ(got.status, read ? 503u : 400u) << request << " " << c.error;
      EXPECT_EQ(got.body, c.error) << request;
    }
  }
  // Online, but the connection's queue is gone.
  relay().set_outgoing_for_tests(nullptr);
  // The link state still says online, so these requests get past the offline gate and it is the
  // handlers that find no queue. The split between 503 and 400 holds here too.
  const auto read = without_relay("GET", "/api/games/tumblo/bindings");
  EXPECT_EQ(read.status, 503u);
  EXPECT_EQ(read.body, R"({"error":"Vantorelle is not connected yet."})");
  const auto save = without_relay("PUT", "/api/games/tumblo/bindings", R"({"bindings":[]})");
  EXPECT_EQ(save.status, 400u);
  EXPECT_EQ(save.body, R"({"error":"Vantorelle is not connected yet."})");
}

TEST_F(BindingsRoutes, GameIdsAndRecordCountsAreCheckedBeforeTheRelayIsAsked) {
  // One character over the limit; the last part of this test has an id of 64 accepted.
  const std::string long_id(65, 'a');
  // One id for each rule: a capital letter, too long, and an underscore.
  for (const std::string& id : {std::string("Tumblo"), long_id, std::string("tum_blo")}) {
    const auto read = without_relay("GET", "/api/games/" + id + "/bindings");
    EXPECT_EQ(read.status, 400u) << id;
    EXPECT_EQ(read.body, R"({"error":"Unknown game."})") << id;
    // The body is valid, so the id alone causes the refusal. The save uses one message for a bad
    // id and for too many records, while the read has a shorter one.
    const auto save = without_relay("PUT", "/api/games/" + id + "/bindings", R"({"bindings":[]})");
    EXPECT_EQ(save.status, 400u) << id;
    EXPECT_EQ(save.body, R"({"error":"Invalid game or too many mappings."})") << id;
  }
  // Builds a save body with n empty records; an empty object is enough, as it is the number that
  // is tested.
  const auto records = [](std::size_t n) {
    json list = json::array();
    for (std::size_t i = 0; i < n; ++i) list.push_back(json::object());
    return dump_json(json{{"bindings", list}});
  };
  const auto too_many = without_relay("PUT", "/api/games/tumblo/bindings", records(301));
  EXPECT_EQ(too_many.status, 400u);
  EXPECT_EQ(too_many.body, R"({"error":"Invalid game or too many mappings."})");
  json sent;
  // Both limits at once: an id of exactly 64 characters and exactly 300 records must go through,
  // which together with 65 and 301 above fixes the two boundaries.
  const auto most = round("PUT", "/api/games/" + std::string(64, 'a') + "/bindings", records(300),
                          json::parse(R"({"type":"control-ok","of":"set-bindings","game":")" +
                                      std::string(64, 'a') + R"(","count":300})"),
                          &sent);
  EXPECT_EQ(most.body, R"({"ok":true,"saved":300})");
  // The relay must receive the full list, not a shortened one.
  EXPECT_EQ(sent["bindings"].size(), 300u);
}

TEST_F(BindingsRoutes, UnreadableSaveBodiesAreRefusedInPlainText) {
  struct Case {
    std::vector<std::string> lines;
    std::string body;
    unsigned status;
  };
  // 415 is for a missing or different content type, even when the body is valid JSON. 400 is for
  // text that does not parse. 422 is for JSON that parses but has no bindings member, has one that
  // is not a list, or has it twice.
  const std::vector<Case> cases = {
      {{}, R"({"bindings":[]})", 415},
      {{"Content-Type: text/plain"}, R"({"bindings":[]})", 415},
      {{"Content-Type: application/json"}, R"({"bindings":[)", 400},
      {{"Content-Type: application/json"}, R"({"other":[]})", 422},
      {{"Content-Type: application/json"}, R"({"bindings":5})", 422},
      {{"Content-Type: application/json"}, R"({"bindings":[],"bindings":[]})", 422},
  };
  for (const auto& c : cases) {
    // The header lines are put together here because start would add the JSON content type to any
    // request with a body.
    std::vector<std::string> lines{host_.host_line(), host_.cookie_line()};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    const auto got =
        http_exchange(host_.port(), request_text("PUT", "/api/games/tumblo/bindings", lines, c.body));
    ASSERT_TRUE(got) << c.body;
    EXPECT_EQ(got->status, c.status) << c.body;
    // These refusals are plain text, unlike the JSON error objects that the handlers give
    // elsewhere in these tests.
    EXPECT_EQ(got->header("content-type"), "text/plain; charset=utf-8") << c.body;
    EXPECT_EQ(hand_.try_sent(), std::nullopt) << c.body;
  }
}

TEST_F(BindingsRoutes, OfflineTheGateAnswersFirst) {
  relay().set_link_state(LinkState::offline("Vantorelle is unreachable. Retrying…"));
  for (const char* method : {"GET", "PUT"}) {
    // The capital letter makes this id invalid, which online would give 400. Getting 503 for both
    // methods shows that the link is checked before the id.
    const auto got = without_relay(method, "/api/games/Tumblo/bindings", R"({"bindings":[]})");
    EXPECT_EQ(got.status, 503u) << method;
    EXPECT_EQ(
        got.body,
        R"({"error":"Vantorelle is unavailable. Check your internet connection and try again.","offline":true})");
  }
}

// The wait is ten seconds of the program's clock; the read after it shows that a reply which came
// too late cannot be taken by the timed-out request and leave the next one waiting.
TEST_F(BindingsRoutes, AReadThatTimedOutLeavesTheNextOneItsAnswer) {
  // Taken before the request starts, so that the request's wait is measured on this clock from the
  // beginning.
  TakenClock clock;
  // The client's own limit of 15 seconds is longer than the ten-second wait, so the host's timeout
  // answer arrives before the client would give up.
  auto slow = start("GET", "/api/games/tumblo/bindings", "", 15s);
  // The clock may only be moved once the request has been sent to the relay; moved sooner, there
  // might be no wait to run out.
  ASSERT_FALSE(next_sent().is_null());
  EXPECT_FALSE(relay().serve_pending(json::parse(R"({"type":"bindings","game":"bravo","bindings":[]})")));
  ASSERT_TRUE(clock.run_out(10s));
  ASSERT_EQ(slow.wait_for(hang_limit), std::future_status::ready);
  const auto timed_out = slow.get();
  ASSERT_TRUE(timed_out);
  EXPECT_EQ(timed_out->status, 503u);
  EXPECT_EQ(timed_out->body, R"({"error":"Vantorelle did not answer in time."})");
  // The late reply finds no taker.
  EXPECT_FALSE(relay().serve_pending(json::parse(R"({"type":"bindings","game":"tumblo","bindings":[1]})")));

  // The list holds 2 where the late reply held 1, so the body shows which reply this read was
  // given.
  const auto next = round("GET", "/api/games/tumblo/bindings", "",
                          json::parse(R"({"type":"bindings","game":"tumblo","bindings":[2]})"));
  EXPECT_EQ(next.status, 200u);
  EXPECT_EQ(next.body, R"({"bindings":[2],"customized":true,"game":"tumblo"})");
}

}  // namespace
}  // namespace vt::test
