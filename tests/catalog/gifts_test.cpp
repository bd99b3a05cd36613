// The gift list: the cleaning rules as a table, then GET /api/gifts from outside with the test
// playing the relay through the pending list, and once against the fake relay itself.
#include "catalog/gifts.hpp"
#include "fakes/demo_stream.hpp"
#include "fakes/fake_services.hpp"
#include "http/remote_address.hpp"
#include "relay/relay_state.hpp"
#include "support/hand_relay.hpp"
#include "support/running_host.hpp"
#include "support/signed_in_host.hpp"
#include "support/taken_clock.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>

namespace vt::test {
namespace {

using namespace std::chrono_literals;

// Pins down which gifts reach the browser, and how GET /api/gifts answers good, odd, late and lost
// relay replies. In the fixture's tests the request runs on a second thread, since it blocks until
// the test has taken the sent message from the HandRelay and settled it with serve_pending or
// drop_pending. The index.json in the content folder decides whether a picture is the host's own
// address or the relay's. Bodies are compared as whole strings, so a changed key order or an extra
// member fails too. The last two tests swap parts of this setup for a linked fake relay and for
// the sample content folder.
std::string ae(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += "ä";
  return text;
}

// A bad id or name drops the whole gift (nullopt), while bad coins or a bad image only fall back
// to 0 or null and the gift stays.
TEST(NormalizeGift, MalformedGiftsAreLeftOutAndOddValuesCleaned) {
  // One string, one number and one null, so that the picture rule meets each kind of index value.
  const std::optional<json> index = json::parse(R"({"5655":"rose.webp","5487":3,"77":null})");
  const std::string cdn = R"("image":"https://p16-webcast.cdn.test/gift/rose.webp")";
  // The longest name that is accepted, in one-byte letters; the case that appends one more n has
  // 101 bytes and is dropped.
  const std::string hundred(100, 'n');
  // An id must be a whole number from 1 to 9223372036854775807, the largest signed 64-bit value.
  // 1e2 equals 100 but is refused, because the parser reads a number with an exponent as floating
  // point. Coins are kept from 0 to 1000000, so 1000001, -1, 2.5 and the text "50" all become 0.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"({"id":1,"name":"Rose","coins":1,)" + cdn + "}",
       R"({"coins":1,"id":1,"image":"https://p16-webcast.cdn.test/gift/rose.webp","name":"Rose"})"},
      {R"({"id":9223372036854775807,"name":"Max"})",
       R"({"coins":0,"id":9223372036854775807,"image":null,"name":"Max"})"},
      {R"({"id":0,"name":"Zero"})", std::nullopt},
      {R"({"id":-3,"name":"Negative"})", std::nullopt},
      {R"({"id":9.5,"name":"Fraction"})", std::nullopt},
      {R"({"id":1e2,"name":"Exponent"})", std::nullopt},
      {R"({"id":"12","name":"Text"})", std::nullopt},
      {R"({"id":9223372036854775808,"name":"Too big"})", std::nullopt},
      {R"({"name":"No id"})", std::nullopt},
      {R"({"id":2,"name":""})", std::nullopt},
      {R"({"id":2,"name":")" + hundred + R"("})",
       R"({"coins":0,"id":2,"image":null,"name":")" + hundred + R"("})"},
      {R"({"id":2,"name":")" + hundred + R"(n"})", std::nullopt},
      // Bytes count, not characters: 50 two-byte letters fit, 51 do not.
      {R"({"id":2,"name":")" + ae(50) + R"("})",
       R"({"coins":0,"id":2,"image":null,"name":")" + ae(50) + R"("})"},
      {R"({"id":2,"name":")" + ae(51) + R"("})", std::nullopt},
      {R"({"id":2,"name":5})", std::nullopt},
      {R"({"id":2})", std::nullopt},
      {R"({"id":3,"name":"c","coins":-1})", R"({"coins":0,"id":3,"image":null,"name":"c"})"},
      {R"({"id":3,"name":"c","coins":1000001})", R"({"coins":0,"id":3,"image":null,"name":"c"})"},
      {R"({"id":3,"name":"c","coins":"50"})", R"({"coins":0,"id":3,"image":null,"name":"c"})"},
      {R"({"id":3,"name":"c","coins":2.5})", R"({"coins":0,"id":3,"image":null,"name":"c"})"},
      {R"({"id":3,"name":"c","coins":1000000})", R"({"coins":1000000,"id":3,"image":null,"name":"c"})"},
      {R"({"id":3,"name":"c","coins":0})", R"({"coins":0,"id":3,"image":null,"name":"c"})"},
      // A string in the index wins over the relay's picture; any other value leaves it.
      {R"({"id":5655,"name":"Rose",)" + cdn + "}",
       R"({"coins":0,"id":5655,"image":"/api/gifts/5655/image","name":"Rose"})"},
      {R"({"id":5655,"name":"Rose"})",
       R"({"coins":0,"id":5655,"image":"/api/gifts/5655/image","name":"Rose"})"},
      {R"({"id":5487,"name":"Heart",)" + cdn + "}",
       R"({"coins":0,"id":5487,"image":"https://p16-webcast.cdn.test/gift/rose.webp","name":"Heart"})"},
      {R"({"id":77,"name":"Null"})", R"({"coins":0,"id":77,"image":null,"name":"Null"})"},
      {R"({"id":5487,"name":"Heart","image":"http://p16-webcast.cdn.test/gift/rose.webp"})",
       R"({"coins":0,"id":5487,"image":null,"name":"Heart"})"},
      {R"({"id":4,"name":"d","image":"https://evilcdn.test/x.png"})",
       R"({"coins":0,"id":4,"image":null,"name":"d"})"},
      {R"({"id":4,"name":"d","image":{"url":"https://p16.cdn.test/x"}})",
       R"({"coins":0,"id":4,"image":null,"name":"d"})"},
      {"5", std::nullopt},
      {R"("gift")", std::nullopt},
      {"null", std::nullopt},
      {"[1,2]", std::nullopt},
  };
  for (const auto& [gift, expected] : cases) {
    // The last argument is the domain that relay pictures must come from. p16-webcast.cdn.test is
    // a subdomain and passes; evilcdn.test ends in the same letters but has no dot before them, so
    // its picture becomes null. Plain http is refused even on the right host.
    const auto got = normalize_gift(json::parse(gift), index, "cdn.test");
    if (!expected) {
      EXPECT_FALSE(got) << gift;
    } else {
      // Fatal, unlike the other checks, because the next line dereferences the result.
      ASSERT_TRUE(got) << gift;
      EXPECT_EQ(dump_json(*got), *expected) << gift;
    }
  }
  // Without an index the relay's picture stays.
  EXPECT_EQ(dump_json(*normalize_gift(json::parse(R"({"id":5655,"name":"Rose",)" + cdn + "}"), std::nullopt,
                                      "cdn.test")),
            R"({"coins":0,"id":5655,"image":"https://p16-webcast.cdn.test/gift/rose.webp","name":"Rose"})");
}

// The order of the members matters: host_ is built from the path of content_, and hand_ from the
// relay state inside host_. They are destroyed in reverse, so the host is gone before its content
// folder.
class GiftListRoute : public ::testing::Test {
 protected:
  GiftListRoute() : host_(test_config(content_.path())) {
    // The output stream in write_index creates a file but no folders, so gift-images has to exist
    // first. The index itself is left out, and tests that need one write it while the host is
    // already running.
    std::filesystem::create_directories(content_.path() / "gift-images");
  }

  RelayState& relay() const { return *host_.state().relay; }

  // Each call replaces the former index. The stream is a temporary, so the file is written and
  // closed when the statement ends, before a later request can read it.
  void write_index(const std::string& text) const {
    std::ofstream(content_.path() / "gift-images" / "index.json", std::ios::binary) << text;
  }

  // The answer comes only after the test has played the relay, so waiting for it on the test's own
  // thread would hang. The future comes from std::async and its destructor waits for the exchange,
  // which keeps the captured fixture alive for as long as the thread uses it.
  std::future<std::optional<HttpReply>> start(std::chrono::milliseconds timeout = 5s) {
    return std::async(std::launch::async, [this, timeout] {
      return http_exchange(
          host_.port(), request_text("GET", "/api/gifts", {host_.host_line(), host_.cookie_line()}), timeout);
    });
  }

  json next_sent() { return hand_.next_sent(); }

  // One round: the request, the relay's reply (nothing: the link ends), the answer.
  HttpReply round(const std::optional<json>& reply) {
    // Taking the sent message comes before the reply: once it has been taken, the request is in
    // the pending list and serve_pending can find it.
    auto answer = start();
    EXPECT_EQ(dump_json(next_sent()), R"({"type":"get-gifts"})");
    if (reply) {
      EXPECT_TRUE(relay().serve_pending(*reply)) << dump_json(*reply);
    } else {
      // Ends the waiting request without a reply, which the route reports as a lost connection.
      relay().drop_pending();
    }
    // A fatal assertion cannot be used in a function that returns a value, so a hang is recorded
    // here and the test goes on.
    EXPECT_EQ(answer.wait_for(hang_limit), std::future_status::ready);
    // A failed exchange becomes an empty reply, so callers see failed comparisons instead of
    // dereferencing nothing.
    return answer.get().value_or(HttpReply{});
  }

  TempFolder content_;
  RunningHost host_;
  HandRelay hand_{relay()};  // the link's place, online
};

TEST_F(GiftListRoute, ARoomsGiftsAreCleanedAndPointedAtTheirPictures) {
  // Only 5655 has a string here, so Rose gets the host's address while Finger Heart keeps the
  // relay's picture.
  write_index(R"({"5655":"rose","5487":1})");
  auto answer = start();
  ASSERT_EQ(dump_json(next_sent()), R"({"type":"get-gifts"})");
  // Messages of other requests are not this one's reply.
  EXPECT_FALSE(relay().serve_pending(json::parse(R"({"type":"bindings","game":"tumblo"})")));
  // A control-error belongs to the request named in its "of". Both refused messages leave the gift
  // request waiting, which is why the real reply below still finds it.
  EXPECT_FALSE(relay().serve_pending(json::parse(R"({"type":"control-error","of":"get-bindings"})")));
  // 40 characters of two, three and four bytes: 32 of them are answered, none cut in two.
  const std::string room =
      std::string("ä€😀x") + "ä€😀x" + "ä€😀x" + "ä€😀x" + "ä€😀x" + "ä€😀x" + "ä€😀x" + "ä€😀x" + "ä€😀x" + "ä€😀x";
  // The room repeats a unit of four characters in 2+3+4+1 = 10 bytes. Ten units are 40 characters,
  // and the 32 that stay are eight whole units, or 80 bytes. The doughnut's host has an x where
  // the dot belongs, which shows that the dot is matched literally.
  const json reply = {{"type", "gifts"},
                      {"source", "room"},
                      {"room", room},
                      {"capturedAt", "2024-05-01T12:00:00Z"},
                      {"extra", 1},
                      {"gifts", json::parse(R"([
                          {"id":5655,"name":"Rose","coins":1,"image":"https://p16-webcast.cdn.test/rose.webp"},
                          {"id":5487,"name":"Finger Heart","coins":5,"image":"https://p16-webcast.cdn.test/heart.webp"},
                          {"id":0,"name":"Broken"},
                          "not a gift",
                          {"id":5879,"name":"Doughnut","coins":"30","image":"https://p16-webcast.cdnxtest/d.webp"}
                      ])")}};
  ASSERT_TRUE(relay().serve_pending(reply));
  ASSERT_EQ(answer.wait_for(hang_limit), std::future_status::ready);
  const auto got = answer.get();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200u);
  EXPECT_EQ(got->header("content-type"), "application/json");
  // With no-store a browser may not keep the list and show it again after the room has changed.
  EXPECT_EQ(got->header("cache-control"), "private, no-store");
  // The gifts keep the relay's order, the two broken entries leave no gap, and "extra" is not
  // passed on.
  EXPECT_EQ(
      got->body,
      R"({"capturedAt":"2024-05-01T12:00:00Z","gifts":[)"
      R"({"coins":1,"id":5655,"image":"/api/gifts/5655/image","name":"Rose"},)"
      R"({"coins":5,"id":5487,"image":"https://p16-webcast.cdn.test/heart.webp","name":"Finger Heart"},)"
      R"({"coins":0,"id":5879,"image":null,"name":"Doughnut"}],)"
      R"("room":"ä€😀xä€😀xä€😀xä€😀xä€😀xä€😀xä€😀xä€😀x","source":"room"})");
}

TEST_F(GiftListRoute, OnlyTheFirst3000RelayGiftsAreLookedAt) {
  json gifts = json::array();
  // This entry uses up the first of the 3000 places. The gifts with ids 1 to 2999 fill the rest
  // and id 3000 is never reached, so 2999 gifts come back.
  gifts.push_back("left out, but still counted");
  for (int id = 1; id <= 3000; ++id) gifts.push_back({{"id", id}, {"name", "g"}});
  const auto got = round(json{{"type", "gifts"}, {"source", "room"}, {"gifts", gifts}});
  ASSERT_EQ(got.status, 200u);
  const json list = json::parse(got.body)["gifts"];
  ASSERT_EQ(list.size(), 2999u);
  EXPECT_EQ(list.front()["id"], 1);
  EXPECT_EQ(list.back()["id"], 2999);
}

TEST_F(GiftListRoute, RepliesWithoutARoomOrWithOddMembers) {
  // Only the exact text "room" counts as a room; "Room", 1 or no source at all give "none", and
  // gifts sent along are then discarded. With a room, a member of the wrong type becomes null, or
  // an empty list for the gifts. The last name has exactly 32 characters and is kept whole.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"type":"gifts","source":"none","gifts":[{"id":1,"name":"a"}],"room":"r"})",
       R"({"gifts":[],"source":"none"})"},
      {R"({"type":"gifts","gifts":[{"id":1,"name":"a"}]})", R"({"gifts":[],"source":"none"})"},
      {R"({"type":"gifts","source":"Room"})", R"({"gifts":[],"source":"none"})"},
      {R"({"type":"gifts","source":1})", R"({"gifts":[],"source":"none"})"},
      {R"({"type":"gifts","source":"room"})",
       R"({"capturedAt":null,"gifts":[],"room":null,"source":"room"})"},
      {R"({"type":"gifts","source":"room","gifts":{"id":1,"name":"a"},"room":7,"capturedAt":1714564800})",
       R"({"capturedAt":null,"gifts":[],"room":null,"source":"room"})"},
      {R"({"type":"gifts","source":"room","room":"exactly thirty-two characters!!!"})",
       R"({"capturedAt":null,"gifts":[],"room":"exactly thirty-two characters!!!","source":"room"})"},
  };
  for (const auto& [reply, body] : cases) {
    const auto got = round(json::parse(reply));
    EXPECT_EQ(got.status, 200u) << reply;
    EXPECT_EQ(got.body, body) << reply;
  }
}

TEST_F(GiftListRoute, AnIndexThatCannotBeReadGivesNoContentPictures) {
  // The picture lies on the bare domain, without a subdomain, and is accepted as well.
  const json reply = json::parse(
      R"({"type":"gifts","source":"room","gifts":[{"id":5655,"name":"Rose","image":"https://cdn.test/r.png"}]})");
  const std::string relays =
      R"({"capturedAt":null,"gifts":[{"coins":0,"id":5655,"image":"https://cdn.test/r.png","name":"Rose"}],"room":null,"source":"room"})";
  const std::string ours =
      R"({"capturedAt":null,"gifts":[{"coins":0,"id":5655,"image":"/api/gifts/5655/image","name":"Rose"}],"room":null,"source":"room"})";
  EXPECT_EQ(round(reply).body, relays);  // no index.json at all
  // Broken JSON, plain text, an array and a string are no usable index. The last one is an object,
  // but its value for 5655 is not a string. In each case the list is still answered, with the
  // relay's picture.
  for (const std::string index :
       {"{\"5655\":", "not json", "[\"5655\"]", "\"5655\"", "{\"5655\":{\"file\":\"r\"}}"}) {
    write_index(index);
    EXPECT_EQ(round(reply).body, relays) << index;
  }
  // Read again for every list: a repaired index counts at once.
  write_index(R"({"5655":""})");
  EXPECT_EQ(round(reply).body, ours);
}

TEST_F(GiftListRoute, RelayFailuresAre503WithTheRoundsTexts) {
  // The relay's own error text is passed on only if it is a string; a list or a missing text gives
  // the fixed sentence. The case without a reply drops the pending request instead.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {R"({"type":"control-error","of":"get-gifts","error":"No live room is connected."})",
       R"({"error":"No live room is connected."})"},
      {R"({"type":"control-error","of":"get-gifts","error":["x"]})",
       R"({"error":"Vantorelle refused the request."})"},
      {R"({"type":"control-error","of":"get-gifts"})", R"({"error":"Vantorelle refused the request."})"},
      {std::nullopt, R"({"error":"The connection to Vantorelle was lost."})"},
  };
  for (const auto& [reply, error] : cases) {
    const auto got = round(reply ? std::optional<json>(json::parse(*reply)) : std::nullopt);
    EXPECT_EQ(got.status, 503u) << error;
    EXPECT_EQ(got.body, error);
  }
  // Without a way to send, the request is refused at once. Nothing has to be served, so the next
  // line can wait for the answer directly.
  relay().set_outgoing_for_tests(nullptr);
  const auto got = start().get().value_or(HttpReply{});
  EXPECT_EQ(got.status, 503u);
  EXPECT_EQ(got.body, R"({"error":"Vantorelle is not connected yet."})");
}

// The wait is ten seconds of the program's clock; a reply that comes after it must not be taken
// by the request that gave up and leave the next one waiting.
TEST_F(GiftListRoute, AListThatTimedOutLeavesTheNextOneItsAnswer) {
  // Taken over before the request starts, so that the request's wait is measured on this clock and
  // the test need not sit through it.
  test::TakenClock clock;
  // The client's limit is longer than the route's ten seconds, so it is the route that gives up
  // first and its 503 can be read.
  auto slow = start(15s);
  // Seeing the message first makes sure that the request is under way before time is moved on.
  ASSERT_FALSE(next_sent().is_null());
  ASSERT_TRUE(clock.run_out(10s));
  ASSERT_EQ(slow.wait_for(hang_limit), std::future_status::ready);
  const auto timed_out = slow.get();
  ASSERT_TRUE(timed_out);
  EXPECT_EQ(timed_out->status, 503u);
  EXPECT_EQ(timed_out->body, R"({"error":"Vantorelle did not answer in time."})");
  // False means that the timed-out request has left the pending list.
  EXPECT_FALSE(relay().serve_pending(json::parse(R"({"type":"gifts","source":"none"})")));

  const auto next = round(json::parse(R"({"type":"gifts","source":"room","room":"next"})"));
  EXPECT_EQ(next.status, 200u);
  EXPECT_EQ(next.body, R"({"capturedAt":null,"gifts":[],"room":"next","source":"room"})");
}

// The whole road: the link task carries the request to the fake relay and its reply back.
TEST(GiftListWithTheFakeRelay, TheRoomsGiftsComeThroughTheLink) {
  // The callback fills the content folder, here with an index that knows only 5655.
  LinkedHost linked([](const std::filesystem::path& content) {
    std::filesystem::create_directories(content / "gift-images");
    std::ofstream(content / "gift-images" / "index.json") << R"({"5655":"rose"})";
  });
  ASSERT_TRUE(linked.sign_in());
  FakeServices& fakes = linked.fakes();
  RunningHost& host = linked.host();

  // No live source yet.
  auto got = host.get("/api/gifts");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200u);
  EXPECT_EQ(got->body, R"({"gifts":[],"source":"none"})");

  // Covers three outcomes in one reply: 5655 is in the index, 11046 is not and keeps the relay's
  // picture, and the negative id is dropped.
  fakes.relay().queue_reply("get-gifts",
                            json::parse(R"({"type":"gifts","source":"room","room":"vantorelle.demo",
      "capturedAt":"2024-05-01T12:00:00Z","gifts":[{"id":5655,"name":"Rose","coins":1,"image":"https://p16.cdn.test/r.webp"},
      {"id":11046,"name":"Galaxy","coins":1000,"image":"https://p16.cdn.test/g.webp"},{"id":-1,"name":"Broken"}]})"));
  got = host.get("/api/gifts");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200u);
  EXPECT_EQ(got->body, R"({"capturedAt":"2024-05-01T12:00:00Z","gifts":[)"
                       R"({"coins":1,"id":5655,"image":"/api/gifts/5655/image","name":"Rose"},)"
                       R"({"coins":1000,"id":11046,"image":"https://p16.cdn.test/g.webp","name":"Galaxy"}],)"
                       R"("room":"vantorelle.demo","source":"room"})");
  // Both gets above have sent this message, hence the 2.
  const auto sent = fakes.relay().wait_for_message("get-gifts", 2s, 2);
  ASSERT_TRUE(sent);
  EXPECT_EQ(dump_json(*sent), R"({"type":"get-gifts"})");
}

// The demo's CDN addresses lead nowhere, so each of its gifts needs its picture in the sample
// content folder that the demo runs on.
TEST(DemoGifts, EachShowsAPictureFromTheSampleContent) {
  RunningHost host(test_config(std::filesystem::path(VANTORELLE_SOURCE_DIR) / "tools" / "sample-content"));
  HandRelay hand(*host.state().relay);
  // The get blocks until the reply is served below, so it needs its own thread. The future is
  // declared after the host and destroyed before it, so the thread cannot outlive the host it
  // refers to.
  auto answer = std::async(std::launch::async, [&host] { return host.get("/api/gifts"); });
  ASSERT_EQ(dump_json(hand.next_sent()), R"({"type":"get-gifts"})");
  const json reply = {{"type", "gifts"}, {"source", "room"}, {"room", "demo"}, {"gifts", demo_gifts()}};
  ASSERT_TRUE(host.state().relay->serve_pending(reply));
  ASSERT_EQ(answer.wait_for(hang_limit), std::future_status::ready);
  const auto got = answer.get();
  ASSERT_TRUE(got);
  const auto gifts = json::parse(got->body)["gifts"];
  // Equal sizes show that no demo gift was dropped by the cleaning, so the loop below checks them
  // all.
  ASSERT_EQ(gifts.size(), demo_gifts().size());
  for (const auto& gift : gifts) {
    const std::string name = gift["name"];
    ASSERT_TRUE(gift["image"].is_string()) << name;
    const std::string image = gift["image"];
    // The host's own address is given only to an id that the index lists with a string, so this
    // fails for a demo gift that the index lacks.
    EXPECT_EQ(image, "/api/gifts/" + std::to_string(gift["id"].get<long long>()) + "/image") << name;
    // An index entry alone does not prove that the picture can be served, so each one is fetched.
    const auto picture = host.get(image);
    ASSERT_TRUE(picture) << name;
    EXPECT_EQ(picture->status, 200u) << name << ": " << picture->body;
    EXPECT_TRUE(picture->header("content-type").value_or("").starts_with("image/")) << name;
  }
}

}  // namespace
}  // namespace vt::test
