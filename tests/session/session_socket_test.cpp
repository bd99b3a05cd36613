// The studio session socket from outside: a real WebSocket client against the local host.
#include "relay/relay_state.hpp"
#include "session/page_messages.hpp"
#include "support/hand_relay.hpp"
#include "support/running_host.hpp"
#include "support/signed_in_host.hpp"

#include <gtest/gtest.h>
#include <boost/asio/connect.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/socket.h>

namespace vt::test {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

// A session in the host's memory, as a sign-in without "remember me" leaves it.
void sign_in(const RunningHost& host) {
  hold_session(*host.state().relay, "token", std::nullopt, false);
}

class PageSocket {
 public:
  explicit PageSocket(const RunningHost& host) : ws_(io_) {
    auto& socket = ws_.next_layer();
    socket.connect({net::ip::address_v4::loopback(), host.port()});
    timeval limit{5, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const std::string token = host.state().local->session_token;
    ws_.set_option(websocket::stream_base::decorator(
        [token](websocket::request_type& request) { request.set("cookie", "vt_local=" + token); }));
    ws_.handshake("127.0.0.1:" + std::to_string(host.port()), "/api/session");
  }

  std::string read() {
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws_.read(buffer, ec);
    if (ec) return "(ended: " + ec.message() + ")";
    return beast::buffers_to_string(buffer.data());
  }
  void send(const std::string& text) { ws_.write(net::buffer(text)); }
  void send_binary(const std::string& bytes) {
    ws_.binary(true);
    ws_.write(net::buffer(bytes));
  }

 private:
  net::io_context io_;
  websocket::stream<net::ip::tcp::socket> ws_;
};

TEST(SessionSocket, RefusesWithoutSessionAndWithoutUpgrade) {
  RunningHost host;
  const std::vector<std::string> upgrade{"Upgrade: websocket", "Sec-WebSocket-Version: 13",
                                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=="};
  std::string request = request_text("GET", "/api/session", [&] {
    auto lines = upgrade;
    lines.insert(lines.begin(), {host.host_line(), host.cookie_line()});
    return lines;
  }());
  request.replace(request.find("Connection: close"), 17, "Connection: Upgrade");
  const auto signed_out = http_exchange(host.port(), request);
  ASSERT_TRUE(signed_out);
  EXPECT_EQ(signed_out->status, 401);
  EXPECT_EQ(signed_out->body, R"({"error":"Not signed in."})");

  sign_in(host);
  const auto plain = host.get("/api/session");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 400);
}

TEST(SessionSocket, OpeningMessagesFollowTheLink) {
  RunningHost host;
  sign_in(host);
  set_link_state(*host.state().relay, LinkState::connecting("Connecting to Vantorelle…"));
  {
    PageSocket page(host);
    EXPECT_EQ(
        page.read(),
        R"({"link":{"detail":"Connecting to Vantorelle…","state":"connecting"},"type":"relay-status"})");
    page.send(R"({"type":"ping"})");
    EXPECT_EQ(page.read(), R"({"type":"pong"})");
  }
  HandRelay relay(*host.state().relay);
  PageSocket page(host);
  EXPECT_EQ(page.read(), R"({"link":{"state":"online"},"type":"relay-status"})");
  EXPECT_EQ(page.read(), R"({"type":"welcome"})");
  // Bus messages pass through unchanged.
  host.state().relay->ui_events->publish({{"type", "live-event"}, {"event", {{"kind", "gift"}}}});
  EXPECT_EQ(page.read(), R"({"event":{"kind":"gift"},"type":"live-event"})");
}

TEST(SessionSocket, RelayRequestsAreCheckedThenQueued) {
  RunningHost host;
  sign_in(host);
  PageSocket offline_page(host);
  offline_page.read();
  offline_page.send(R"({"type":"connect","username":"streamer_1"})");
  EXPECT_EQ(offline_page.read(),
            R"({"error":"Vantorelle is not connected yet.","of":"connect","type":"control-error"})");

  HandRelay relay(*host.state().relay);
  PageSocket page(host);
  page.read();
  page.read();
  struct Case {
    std::string sent;
    std::string answer;  // empty: queued for the relay, no answer
    std::string queued;
  };
  const std::vector<Case> cases = {
      {R"({"type":"connect","username":"  @@streamer_1 "})", "",
       R"({"type":"connect","username":"streamer_1"})"},
      {R"({"type":"connect","username":"@ab"})", "", R"({"type":"connect","username":"ab"})"},
      {R"({"type":"connect","username":"@a"})",
       R"({"error":"Enter a valid TikTok username.","of":"connect","type":"control-error"})", ""},
      {R"({"type":"connect","username":"@ streamer"})",
       R"({"error":"Enter a valid TikTok username.","of":"connect","type":"control-error"})", ""},
      {R"({"type":"connect","username":"a-b"})",
       R"({"error":"Enter a valid TikTok username.","of":"connect","type":"control-error"})", ""},
      {R"({"type":"connect","username":"abcdefghijklmnopqrstuvwxy"})",
       R"({"error":"Enter a valid TikTok username.","of":"connect","type":"control-error"})", ""},
      {R"({"type":"select-game","game":"Tumblo"})",
       R"({"error":"Unknown game.","of":"select-game","type":"control-error"})", ""},
      {R"({"type":"select-game","game":"tumblo"})", "", R"({"game":"tumblo","type":"select-game"})"},
      {R"({"type":"use-mock"})", "", R"({"type":"use-mock"})"},
      {R"({"type":"disconnect"})", "", R"({"type":"disconnect"})"},
      {R"({"type":"test-action","action":{"type":"spawn"}})",
       R"({"error":"Start a game first.","of":"test-action","type":"control-error"})", ""},
  };
  for (const auto& c : cases) {
    page.send(c.sent);
    if (!c.answer.empty()) {
      EXPECT_EQ(page.read(), c.answer) << c.sent;
    } else {
      page.send(R"({"type":"ping"})");
      EXPECT_EQ(page.read(), R"({"type":"pong"})") << c.sent;
      EXPECT_EQ(relay.try_sent(), c.queued) << c.sent;
    }
  }
  // Not JSON, no type, a number as type: no answer at all.
  for (const std::string ignored : {"not json", R"({"x":1})", R"({"type":5})", R"({"type":"unknown"})"})
    page.send(ignored);
  page.send(R"({"type":"ping"})");
  EXPECT_EQ(page.read(), R"({"type":"pong"})");
}

TEST(SessionSocket, TestActionsReachTheRunningGame) {
  RunningHost host;
  sign_in(host);
  expect_game_write(*host.state().game).game.running = "tumblo";
  auto game_events = host.state().game_events->subscribe();
  PageSocket page(host);
  page.read();
  page.send(
      R"({"type":"test-action","name":"\u0007  Ann ","action":{"type":"spawn","label":"{username} joins"}})");
  const auto answer = json::parse(page.read());
  EXPECT_EQ(answer["type"], "action");
  EXPECT_EQ(answer["origin"], json({{"event", "manual"}, {"game", "tumblo"}}));
  EXPECT_EQ(answer["action"]["username"], "Ann");
  EXPECT_EQ(answer["action"]["label"], "Ann joins");
  EXPECT_EQ(answer["action"]["game"], "tumblo");
  auto published = game_events.try_receive();
  ASSERT_TRUE(published);
  EXPECT_EQ(*std::get<std::shared_ptr<const json>>(*published), answer["action"]);

  const std::string refused = R"({"error":"Invalid action.","of":"test-action","type":"control-error"})";
  for (const std::string bad :
       {R"({"type":"test-action","action":"spawn"})", R"({"type":"test-action","action":[1]})",
        R"({"type":"test-action","action":{"kind":"x"}})"}) {
    page.send(bad);
    EXPECT_EQ(page.read(), refused) << bad;
  }
  // Exactly 4,096 bytes of compact action pass; one more does not.
  const std::string base = R"({"pad":"","type":""})";
  const std::string exact = R"({"pad":")" + std::string(4096 - base.size(), 'x') + R"(","type":""})";
  ASSERT_EQ(exact.size(), 4096u);
  page.send(R"({"type":"test-action","action":)" + exact + "}");
  EXPECT_EQ(json::parse(page.read())["type"], "action");
  const std::string over = R"({"pad":")" + std::string(4097 - base.size(), 'x') + R"(","type":""})";
  page.send(R"({"type":"test-action","action":)" + over + "}");
  EXPECT_EQ(page.read(), refused);
}

TEST(SessionSocket, BinaryFrameEndsTheSession) {
  RunningHost host;
  sign_in(host);
  PageSocket page(host);
  page.read();
  page.send_binary("x");
  EXPECT_TRUE(page.read().starts_with("(ended"));
}

TEST(CallerName, CleaningTable) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\x07  Ann ", "Ann"},         {"", "Vantorelle"},
      {"\x01 \x02  ", "Vantorelle"}, {"abcdefghijklmnopqrs tuvwxyz1234", "abcdefghijklmnopqrs"},
      {"Zoë\xc2\x85", "Zoë"},  // U+0085 is a control character
  };
  for (const auto& [name, cleaned] : cases) EXPECT_EQ(clean_caller_name(name), cleaned) << name;
}

}  // namespace
}  // namespace vt::test
