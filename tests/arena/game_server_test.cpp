// call_game_server against a scripted game server: the request it sends, what a reply's body and
// status give, the transport failures, and the one retry after a 401.
#include "arena/game_server.hpp"

#include "http/remote_address.hpp"
#include "support/hand_relay.hpp"
#include "support/io_threads.hpp"
#include "support/log_capture.hpp"
#include "support/running_host.hpp"
#include "support/scripted_http_server.hpp"
#include "support/taken_clock.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <atomic>
#include <future>

namespace vt::test {
namespace {

using namespace std::chrono_literals;

// Runs call_game_server over real sockets against a scripted server and turns its outcome into one
// string that starts with "value" or "failure". The fixture supplies the host whose relay can
// provide tickets and the threads the coroutine runs on. An arena starts with a planted ticket, so
// the relay is not needed until a server answers 401; the retry test therefore sets up its
// hand-played relay before the first call. What the string cannot show is checked afterwards in
// the recorded requests, the log lines and the arena's ticket.
constexpr std::string_view unavailable_text =
    "QORVA Stars is unavailable right now; your other games still work.";

class GameServerCall : public ::testing::Test {
 protected:
  // An arena on `base` whose client gives up after `limit`, with a fresh cached ticket.
  std::shared_ptr<ArenaState> arena_on(const std::string& base, std::chrono::milliseconds limit = 500ms) {
    // The base must be an address that parse_web_url accepts, since its result is dereferenced
    // directly. The two option sets carry the same limit in different fields and leave the other
    // one unset.
    auto arena = std::make_shared<ArenaState>(io_.io().get_executor(), *parse_web_url(base),
                                              HttpClientOptions{limit, std::nullopt, false},
                                              HttpClientOptions{std::nullopt, limit, false});
    // One hour is far more than the five minutes a ticket must have left to count as fresh, so the
    // first attempt uses this one.
    arena->set_ticket(GameTicket{"cached-ticket", unix_time_ms() + 3'600'000});
    return arena;
  }

  // "value <json>" or "failure <text>".
  std::string call(const std::shared_ptr<ArenaState>& arena, std::string method, std::string path,
                   std::optional<json> body = std::nullopt) {
    const GameServerRequest request{std::move(method), arena, host_.state().relay, std::move(path),
                                    std::move(body)};
    // The lambda captures nothing and takes the request by value, so the coroutine frame owns its
    // copy. Captures would live in the lambda object, which is gone if this function gives up
    // before the coroutine ends.
    auto task = [](GameServerRequest request) -> boost::asio::awaitable<std::string> {
      auto got = co_await call_game_server(request);
      co_return got ? "value " + dump_json(*got) : "failure " + got.error().text;
    };
    auto done = boost::asio::co_spawn(io_.io(), task(request), boost::asio::use_future);
    // A call that does not end becomes a text mismatch instead of a hanging test. Leaving here is
    // possible because the future of use_future does not block when it is destroyed.
    if (done.wait_for(hang_limit) != std::future_status::ready) return "(no outcome)";
    return done.get();
  }

  // Declared before io_ and so destroyed after it: the calls that run on io_ use the relay reached
  // through this host.
  RunningHost host_;
  IoThreads io_;
};

TEST_F(GameServerCall, SendsTheTicketThePathAndTheJsonBody) {
  ScriptedHttpServer server(
      [](const ScriptedRequest&) { return ScriptedAnswer::json(200, R"({"ok":true})"); });
  // The base has a path and a query of its own. The recorded path below is just /v1/settings, so
  // the request's path replaces the base's and is not appended to it.
  auto arena = arena_on(server.base_url() + "/base/path?q=1");
  EXPECT_EQ(call(arena, "POST", "/v1/settings", json{{"safeHp", 2000}}), R"(value {"ok":true})");
  // A body given with GET is dropped: the second recorded request has no content-type and no body.
  EXPECT_EQ(call(arena, "GET", "/v1/status", json{{"ignored", true}}), R"(value {"ok":true})");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path(), "/v1/settings");
  EXPECT_EQ(requests[0].header("authorization"), "Ticket cached-ticket");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].body, R"({"safeHp":2000})");
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].path(), "/v1/status");
  EXPECT_EQ(requests[1].header("authorization"), "Ticket cached-ticket");
  EXPECT_EQ(requests[1].header("content-type"), std::nullopt);
  EXPECT_EQ(requests[1].body, "");
}

TEST_F(GameServerCall, BodyAndStatusTable) {
  const std::string long_error(400, 'e');
  std::string accented;  // 400 two-byte characters: the cut counts characters, not bytes
  for (int i = 0; i < 400; ++i) accented += "é";
  // Promises 40 bytes, of which the row sends 10 before it holds the connection open. The time
  // limit then cuts the body, but the status 200 has already arrived, so the outcome is null and
  // not a failure.
  const std::string stalled_head =
      "HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: 40\r\n\r\n";
  const struct {
    std::string name;
    ScriptedAnswer answer;
    // With a 2xx status, a body without usable JSON still gives null. The other statuses give the
    // reply's error text if it is a string, cut to 300 characters, or else a fixed sentence. An é
    // takes two bytes, so 300 of them are the 600 bytes kept by substr. The redirect is not
    // followed; it counts as a refusal.
    std::string outcome;
  } cases[] = {
      {"json", ScriptedAnswer::json(200, R"({"online":true,"robots":3})"),
       R"(value {"online":true,"robots":3})"},
      {"201 array", ScriptedAnswer::json(201, "[1,2]"), "value [1,2]"},
      {"empty 200", ScriptedAnswer::json(200, ""), "value null"},
      {"html 200", ScriptedAnswer::reply(200, {{"content-type", "text/html"}}, "<html>ok</html>"),
       "value null"},
      {"body cut off by the time limit", ScriptedAnswer{{{0ms, stalled_head + R"({"online":)"}}, true},
       "value null"},
      {"500 with an error", ScriptedAnswer::json(500, R"({"error":"The arena is full."})"),
       "failure The arena is full."},
      {"500 html", ScriptedAnswer::reply(500, {{"content-type", "text/html"}}, "<h1>Oops</h1>"),
       "failure The game server refused the request."},
      {"error not a text", ScriptedAnswer::json(400, R"({"error":{"code":3}})"),
       "failure The game server refused the request."},
      {"long error", ScriptedAnswer::json(503, R"({"error":")" + long_error + R"("})"),
       "failure " + std::string(300, 'e')},
      {"long accented error", ScriptedAnswer::json(502, R"({"error":")" + accented + R"("})"),
       "failure " + accented.substr(0, 600)},
      {"redirect", ScriptedAnswer::reply(302, {{"location", "http://127.0.0.1:9/"}}, ""),
       "failure The game server refused the request."},
  };
  for (const auto& c : cases) {
    ScriptedHttpServer server([&](const ScriptedRequest&) { return c.answer; });
    EXPECT_EQ(call(arena_on(server.base_url(), 400ms), "GET", "/v1/status"), c.outcome) << c.name;
    // One request for each row: neither a 5xx status nor a body cut short leads to a second
    // attempt.
    EXPECT_EQ(server.requests().size(), 1u) << c.name;
  }
}

TEST_F(GameServerCall, ARefusalIsLoggedWithPathAndStatusButNeverTheTicket) {
  LogCapture log;
  ScriptedHttpServer server(
      [](const ScriptedRequest&) { return ScriptedAnswer::json(418, R"({"error":"No."})"); });
  EXPECT_EQ(call(arena_on(server.base_url()), "POST", "/v1/actions", json::object()), "failure No.");
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" WARN vantorelle_server::stars: game server refused the request"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find("path=/v1/actions"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("status=418"), std::string::npos) << lines[0];
  // Looks for the ticket's value anywhere in the line, so logging the request's headers would fail
  // here too.
  EXPECT_EQ(lines[0].find("cached-ticket"), std::string::npos) << lines[0];
}

TEST_F(GameServerCall, TransportFailuresGiveTheUnavailableSentence) {
  LogCapture log;
  // Nothing listens.
  EXPECT_EQ(call(arena_on("http://127.0.0.1:" + std::to_string(closed_port())), "GET", "/v1/status"),
            "failure " + std::string(unavailable_text));
  // The reply's head never comes: the client's 15 s limit of the program's clock ends the call.
  ScriptedHttpServer late([](const ScriptedRequest&) {
    ScriptedAnswer answer;
    // With nothing to send and the connection held open, the client meets silence and not a close,
    // so its time limit has to end the call.
    answer.hold_open = true;
    return answer;
  });
  // Taken before the call starts, so that the 15 s limit is measured on this clock and the test
  // need not wait it out.
  TakenClock clock;
  // The call blocks its thread, so it runs on another one while this one moves the clock. The
  // future of std::async waits when destroyed, so a failed assertion below still lets the call end
  // before the clock and the server go.
  auto outcome = std::async(std::launch::async,
                            [&] { return call(arena_on(late.base_url(), 15s), "GET", "/v1/status"); });
  ASSERT_TRUE(clock.run_out(15s));
  EXPECT_EQ(outcome.get(), "failure " + std::string(unavailable_text));

  const auto lines = log.lines();
  // One line for each of the two failed calls.
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) {
    EXPECT_NE(line.find(" WARN vantorelle_server::stars: " + std::string(unavailable_text) + " detail="),
              std::string::npos)
        << line;
    EXPECT_EQ(line.find("cached-ticket"), std::string::npos) << line;
  }
}

TEST_F(GameServerCall, A401IsRetriedOnceWithAFreshTicket) {
  HandRelay relay(*host_.state().relay);
  relay.grant_tickets();
  // Counts the 401s still to come: the first request finds 1 and is refused, the second finds 0
  // and gets the status.
  std::atomic<int> refusals{1};
  ScriptedHttpServer server([&](const ScriptedRequest&) {
    if (refusals-- > 0) return ScriptedAnswer::json(401, R"({"error":"Ticket expired."})");
    return ScriptedAnswer::json(200, R"({"online":true})");
  });
  auto arena = arena_on(server.base_url());
  EXPECT_EQ(call(arena, "GET", "/v1/status"), R"(value {"online":true})");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("authorization"), "Ticket cached-ticket");
  EXPECT_EQ(requests[1].header("authorization"), "Ticket ticket-1");
  EXPECT_EQ(relay.granted(), 1);
  {
    // The fresh ticket must also replace the cached one, or the next call would start with the
    // refused ticket and run into another 401.
    const auto ticket = arena->ticket();
    ASSERT_TRUE(ticket);
    EXPECT_EQ(ticket->value, "ticket-1");
  }

  // Two 401s: one refresh, then the second reply's text; no third attempt.
  refusals = 1'000;
  // Echoes the ticket it was sent, so the failure text tells which attempt it belongs to: the
  // first reply would name cached-ticket.
  ScriptedHttpServer refusing([](const ScriptedRequest& request) {
    return ScriptedAnswer::json(
        401, R"({"error":"Refused )" + request.header("authorization").value_or("") + R"("})");
  });
  // A new arena starts from the planted ticket again, so its refresh is the relay's second grant,
  // ticket-2.
  auto other = arena_on(refusing.base_url());
  EXPECT_EQ(call(other, "GET", "/v1/status"), "failure Refused Ticket ticket-2");
  EXPECT_EQ(refusing.requests().size(), 2u);
  EXPECT_EQ(relay.granted(), 2);
}

TEST_F(GameServerCall, AFailedTicketRequestEndsTheCall) {
  ScriptedHttpServer server([](const ScriptedRequest&) { return ScriptedAnswer::json(401, "{}"); });
  auto arena = arena_on(server.base_url());
  // The 401 drops the ticket; without a link the fresh one cannot be had.
  EXPECT_EQ(call(arena, "GET", "/v1/status"), "failure Vantorelle is not connected yet.");
  // The retry is not sent without a new ticket, and the caller gets the reason for that instead of
  // the server's refusal.
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_FALSE(arena->ticket());
}

}  // namespace
}  // namespace vt::test
