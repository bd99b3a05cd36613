// The studio session socket from outside: a real WebSocket client against the local host.
#include "session/session_socket.hpp"
#include "relay/relay_state.hpp"
#include "session/page_messages.hpp"
#include "support/hand_relay.hpp"
#include "support/running_host.hpp"
#include "support/signed_in_host.hpp"

#include <gtest/gtest.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/socket.h>

#include <functional>
#include <stdexcept>

namespace vt::test {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

// A session in the host's memory, as a sign-in without "remember me" leaves it.
void sign_in(const RunningHost& host) {
  hold_session(*host.state().relay, "token", std::nullopt, false);
}

// A blocking client built on Beast. The constructor returns only after a successful upgrade and
// throws otherwise, so a constructed object always starts with an open session.
class PageSocket {
 public:
  explicit PageSocket(const RunningHost& host) : ws_(io_) {
    auto& socket = ws_.next_layer();
    socket.connect({net::ip::address_v4::loopback(), host.port()});
    timeval limit{5, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const std::string token = host.state().local->session_token;
    // Beast writes the upgrade request itself, so the decorator is the place to add the cookie,
    // and it must be set before the handshake. The token is captured by value because the stream
    // keeps the function.
    ws_.set_option(websocket::stream_base::decorator(
        [token](websocket::request_type& request) { request.set("cookie", "vt_local=" + token); }));
    ws_.handshake("127.0.0.1:" + std::to_string(host.port()), "/api/session");
  }

  // Returns one whole message, with continuation frames already joined. An error becomes text
  // starting with "(ended", so a test can compare the result as a string in either case.
  std::string read() {
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws_.read(buffer, ec);
    if (ec) return "(ended: " + ec.message() + ")";
    return beast::buffers_to_string(buffer.data());
  }
  void send(const std::string& text) { ws_.write(net::buffer(text)); }
  void send_binary(const std::string& bytes) {
    // The setting stays on the stream, so a later send() on the same object would go out as binary
    // too.
    ws_.binary(true);
    ws_.write(net::buffer(bytes));
  }

 private:
  // Declared before the stream, which uses it: members are built in this order and destroyed in
  // reverse.
  net::io_context io_;
  websocket::stream<net::ip::tcp::socket> ws_;
};

// The page's side written from the wire up, so that the frames the host writes are seen as they
// are (a WebSocket library would join continuation frames into one message).
class RawPageSocket {
 public:
  // One frame as it came over the wire. fin is false when more frames of the same message follow;
  // the opcode is 0x1 for text, 0x9 for ping and 0xA for pong.
  struct Frame {
    bool fin = false;
    unsigned opcode = 0;
    std::string payload;
  };

  explicit RawPageSocket(const RunningHost& host) : socket_(io_) {
    socket_.connect({net::ip::address_v4::loopback(), host.port()});
    // Caps each recv at five seconds, so a host that sends nothing fails the test instead of
    // hanging it.
    timeval limit{5, 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // The upgrade is written by hand. The key can be a constant because the accept value in the
    // answer is not checked.
    const std::string request =
        "GET /api/session HTTP/1.1\r\n" + host.host_line() + "\r\n" + host.cookie_line() +
        "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    net::write(socket_, net::buffer(request));
    while (received_.find("\r\n\r\n") == std::string::npos)
      if (!receive()) throw std::runtime_error("no answer to the upgrade");
    const auto end = received_.find("\r\n\r\n") + 4;
    head_ = received_.substr(0, end);
    // One recv can bring the head together with the first frames, so whatever follows the blank
    // line stays in received_ for read_frame.
    received_.erase(0, end);
  }

  const std::string& head() const { return head_; }

  // The next whole frame; nothing once the connection has ended.
  std::optional<Frame> read_frame() {
    // Looks in the buffer before receiving, so two frames that arrived in one chunk are returned
    // by two calls without waiting. Running into the receive limit also gives nothing, just like
    // an ended connection.
    for (;;) {
      if (auto frame = take_frame()) return frame;
      if (!receive()) return std::nullopt;
    }
  }

  // A masked frame, as a page sends it; false when the connection is gone.
  bool send_frame(unsigned opcode, std::string_view payload) {
    // The first byte sets the final bit beside the opcode, so text gives 0x81. The top bit of the
    // second byte says that a mask follows.
    std::string bytes;
    bytes += static_cast<char>(0x80 | opcode);
    // Lengths up to 125 fit into the second byte. From there on it holds 126 and two more bytes
    // carry the length, high byte first: 4,057 is sent as 0x0f 0xd9. The 64-bit form is not
    // written, so a payload must stay below 65,536 bytes.
    if (payload.size() < 126) {
      bytes += static_cast<char>(0x80 | payload.size());
    } else {
      bytes += static_cast<char>(0x80 | 126);
      bytes += static_cast<char>(payload.size() >> 8);
      bytes += static_cast<char>(payload.size() & 0xff);
    }
    // The protocol requires frames from a client to be masked. The host applies the same XOR again
    // to get the payload back, so any four bytes will do.
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    bytes.append(mask, 4);
    for (std::size_t i = 0; i < payload.size(); ++i) bytes += static_cast<char>(payload[i] ^ mask[i % 4]);
    beast::error_code ec;
    net::write(socket_, net::buffer(bytes), ec);
    return !ec;
  }

  // Ends the connection with a reset, as a page that goes away with unread data does.
  void reset() {
    // With lingering on and a time of zero, close() drops unsent data and sends a reset instead of
    // the normal end of the connection.
    const linger now{1, 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_LINGER, &now, sizeof now);
    beast::error_code ignored;
    socket_.close(ignored);
  }

 private:
  // Appends whatever one recv delivers, which may be part of a frame or several. A close, an error
  // and the receive limit all return false.
  bool receive() {
    char chunk[16 * 1024];
    const ssize_t n = ::recv(socket_.native_handle(), chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    received_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  // Takes one frame off the front of received_, but only when it is complete. Until then nothing
  // is removed, so the call can be repeated after each receive().
  std::optional<Frame> take_frame() {
    if (received_.size() < 2) return std::nullopt;
    // char may be signed, and then a byte such as 0x81 would turn negative and spoil the shifts
    // and ORs below.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(received_[i]); };
    std::size_t length = byte(1) & 0x7f;
    std::size_t at = 2;
    if (length == 126) {
      if (received_.size() < 4) return std::nullopt;
      // The bytes 0x27 0x42 give 0x27 * 256 + 0x42 = 10,050. Frames from a server carry no mask,
      // so the payload starts right after the length, at offset 2, 4 or 10.
      length = byte(2) << 8 | byte(3);
      at = 4;
    } else if (length == 127) {
      if (received_.size() < 10) return std::nullopt;
      length = 0;
      for (std::size_t i = 2; i < 10; ++i) length = length << 8 | byte(i);
      at = 10;
    }
    if (received_.size() < at + length) return std::nullopt;
    Frame frame{(byte(0) & 0x80) != 0, byte(0) & 0x0fu, received_.substr(at, length)};
    received_.erase(0, at + length);
    return frame;
  }

  net::io_context io_;
  net::ip::tcp::socket socket_;
  // The head is kept so that a test can check the status line. received_ holds the bytes that
  // arrived but have not yet been taken as frames.
  std::string head_;
  std::string received_;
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
  // The replaced text "Connection: close" is 17 characters long. The rest of the request is a
  // proper upgrade with host and cookie, so the 401 below can only be about the missing sign-in.
  request.replace(request.find("Connection: close"), 17, "Connection: Upgrade");
  const auto signed_out = http_exchange(host.port(), request);
  ASSERT_TRUE(signed_out);
  EXPECT_EQ(signed_out->status, 401);
  EXPECT_EQ(signed_out->body, R"({"error":"Not signed in."})");

  sign_in(host);
  // Now signed in, but this request asks for no upgrade, so it must fail for that reason instead.
  const auto plain = host.get("/api/session");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 400);
}

TEST(SessionSocket, OpeningMessagesFollowTheLink) {
  RunningHost host;
  sign_in(host);
  host.state().relay->set_link_state(LinkState::connecting("Connecting to Vantorelle…"));
  {
    PageSocket page(host);
    EXPECT_EQ(
        page.read(),
        R"({"link":{"detail":"Connecting to Vantorelle…","state":"connecting"},"type":"relay-status"})");
    // The pong must be the very next message, which shows that a page gets no welcome while the
    // link is still connecting.
    page.send(R"({"type":"ping"})");
    EXPECT_EQ(page.read(), R"({"type":"pong"})");
  }
  // The hand relay brings the link online. A second page is opened afterwards, because the opening
  // messages reflect the state at the time of connecting.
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
  // A valid name, so the refusal comes from the link not being online.
  offline_page.send(R"({"type":"connect","username":"streamer_1"})");
  EXPECT_EQ(offline_page.read(),
            R"({"error":"Vantorelle is not connected yet.","of":"connect","type":"control-error"})");

  HandRelay relay(*host.state().relay);
  PageSocket page(host);
  // An online link opens with two messages, status and welcome. Both are read here, or every
  // answer in the table would be compared with the wrong one.
  page.read();
  page.read();
  struct Case {
    std::string sent;
    std::string answer;  // empty: queued for the relay, no answer
    std::string queued;
  };
  // Outer spaces and leading @ signs are dropped, so "  @@streamer_1 " is queued as "streamer_1".
  // In "@ streamer" a space remains after the @ and refuses the name. Two characters pass, while
  // one or 25 do not. Game names are case-sensitive.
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
      // A queued request has no answer to wait for. The pong marks the point where the session has
      // dealt with it: nothing else was sent before, and the queue can be read without waiting.
      page.send(R"({"type":"ping"})");
      EXPECT_EQ(page.read(), R"({"type":"pong"})") << c.sent;
      EXPECT_EQ(relay.try_sent(), c.queued) << c.sent;
    }
  }
  // Not JSON, no type, a number as type: no answer at all.
  for (const std::string ignored : {"not json", R"({"x":1})", R"({"type":5})", R"({"type":"unknown"})"})
    page.send(ignored);
  // The pong coming next shows that none of the four was answered and that none of them ended the
  // session.
  page.send(R"({"type":"ping"})");
  EXPECT_EQ(page.read(), R"({"type":"pong"})");
}

TEST(SessionSocket, TestActionsReachTheRunningGame) {
  RunningHost host;
  sign_in(host);
  // Without a running game the action would be refused with "Start a game first." No relay is
  // online in this test, so test actions do not depend on the link.
  host.state().game->write().game.running = "tumblo";
  // Subscribed before the action is sent, so its event cannot be missed.
  auto game_events = host.state().game_events->subscribe();
  PageSocket page(host);
  page.read();
  // The control character and the outer spaces are removed from the name, leaving "Ann", which
  // then replaces {username} in the label.
  page.send(
      R"({"type":"test-action","name":"\u0007  Ann ","action":{"type":"spawn","label":"{username} joins"}})");
  const auto answer = json::parse(page.read());
  EXPECT_EQ(answer["type"], "action");
  EXPECT_EQ(answer["origin"], json({{"event", "manual"}, {"game", "tumblo"}}));
  EXPECT_EQ(answer["action"]["username"], "Ann");
  EXPECT_EQ(answer["action"]["label"], "Ann joins");
  EXPECT_EQ(answer["action"]["game"], "tumblo");
  // try_receive does not wait, so the event must be out by the time the page has its answer. The
  // game gets the same action that the page sees.
  auto published = game_events.try_receive();
  ASSERT_TRUE(published);
  EXPECT_EQ(*std::get<std::shared_ptr<const json>>(*published), answer["action"]);

  const std::string refused = R"({"error":"Invalid action.","of":"test-action","type":"control-error"})";
  // An action must be an object and must have a type; the last row has only another member.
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

TEST(SessionSocket, EveryMessageIsOneTextFrameWhateverItsSize) {
  RunningHost host;
  sign_in(host);
  host.state().game->write().game.running = "tumblo";
  RawPageSocket page(host);
  ASSERT_TRUE(page.head().starts_with("HTTP/1.1 101")) << page.head();
  ASSERT_TRUE(page.read_frame());  // relay-status

  const std::string pad(4000, 'x');
  const json published = {{"type", "live-event"}, {"event", {{"comment", std::string(10'000, 'c')}}}};
  // The action comes to 4,025 bytes, within the limit of 4,096. The host adds members such as the
  // origin and the username, which takes the answer past 4,096.
  const std::string action = R"({"type":"test-action","action":{"type":"spawn","pad":")" + pad + R"("}})";
  struct Case {
    std::string name;
    std::function<void()> cause;
    std::size_t at_least;
  };
  const std::vector<Case> cases = {
      {"a bus message of 10 KB", [&] { host.state().relay->ui_events->publish(published); }, 10'000},
      {"an answer to a test action over 4 KB", [&] { ASSERT_TRUE(page.send_frame(0x1, action)); }, 4'096},
  };
  for (const auto& c : cases) {
    c.cause();
    const auto frame = page.read_frame();
    ASSERT_TRUE(frame) << c.name;
    // A message split into several frames would show up here as a first frame without the final
    // bit.
    EXPECT_TRUE(frame->fin) << c.name;
    EXPECT_EQ(frame->opcode, 0x1u) << c.name;
    EXPECT_GT(frame->payload.size(), c.at_least) << c.name;
    // Parsing the payload shows that the single frame holds the whole message and not just its
    // beginning.
    EXPECT_TRUE(parse_json(frame->payload)) << c.name;
  }
}

TEST(SessionSocket, PingAndPongFramesEndTheSessionUnanswered) {
  RunningHost host;
  sign_in(host);
  const std::vector<std::pair<std::string, unsigned>> cases = {{"ping", 0x9}, {"pong", 0xA}};
  // Each opcode needs a connection of its own, since the first such frame already ends the
  // session.
  for (const auto& [name, opcode] : cases) {
    RawPageSocket page(host);
    ASSERT_TRUE(page.read_frame()) << name;  // relay-status
    ASSERT_TRUE(page.send_frame(opcode, "x")) << name;
    // A session still running would answer this one.
    page.send_frame(0x1, R"({"type":"ping"})");
    // Any frame at all fails the test, be it a pong, an answer to the text message or a close
    // frame.
    const auto frame = page.read_frame();
    // The frame is read in the message only when the expectation fails, and then it holds a value.
    EXPECT_FALSE(frame) << name << " answered with opcode " << frame->opcode << ": " << frame->payload;
  }
}

// A page that stops reading while a large bus message goes out: the session waits on its write, its
// reader has one frame handed over and waits to hand over the next. When the page goes, the
// session's write fails, and its reader must end with it instead of waiting for ever.
TEST(SessionSocket, ReaderWaitingToHandOverEndsWithTheSession) {
  RunningHost host;
  sign_in(host);
  RawPageSocket page(host);
  ASSERT_TRUE(page.read_frame());  // relay-status
  // The counter covers the whole process, so exactly one means that this page's reader has started
  // and none is left over from an earlier test.
  ASSERT_TRUE(wait_until([] { return session_readers_running_for_tests() == 1; }));

  // More than the two sockets' buffers hold.
  host.state().relay->ui_events->publish({{"type", "live-event"}, {"pad", std::string(32 << 20, 'x')}});
  // One ping is handed over and one waits for room. The third leaves enough even if the session
  // takes a ping before it starts the large write.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(page.send_frame(0x1, R"({"type":"ping"})"));
  // The reset must not come before the reader is really waiting, or the test would pass without
  // reaching the case it is about.
  ASSERT_TRUE(wait_until([] { return session_readers_waiting_for_room_for_tests() == 1; }));

  page.reset();
  EXPECT_TRUE(wait_until([] { return session_readers_running_for_tests() == 0; }));
  // The waiting count must drop as well, so the reader has left its wait in an orderly way and not
  // just been counted out.
  EXPECT_EQ(session_readers_waiting_for_room_for_tests(), 0u);
}

}  // namespace
}  // namespace vt::test
