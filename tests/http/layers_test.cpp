// The request layers from outside, over real loopback sockets.
#include "support/running_host.hpp"

#include <sys/socket.h>

#include <gtest/gtest.h>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <thread>

namespace vt::test {
namespace {

// All three refusals have status 403, so the tests compare these bodies to learn which layer
// turned the request away.
constexpr const char* guard_text = "This endpoint is only available to the Vantorelle app.";
constexpr const char* cookie_text = "Open Vantorelle from its desktop app.";
constexpr const char* launch_text = "This launch link has already been used. Restart Vantorelle.";

// Returns everything after the "?k=" marker, which relies on the key being the last thing in the
// launch URL.
std::string launch_key(const RunningHost& host) {
  const auto& url = host.started().launch_url;
  return url.substr(url.find("?k=") + 3);
}

// Sends only the header lines it is given, so a test that wants to pass the guard or the cookie
// check has to supply the Host and Cookie lines itself.
std::optional<HttpReply> raw(const RunningHost& host, const std::string& target,
                             const std::vector<std::string>& lines, const std::string& method = "GET",
                             const std::string& body = "") {
  return http_exchange(host.port(), request_text(method, target, lines, body));
}

// The requests go to /health, which answers without the cookie, so a 403 here can only come from
// the guard.
TEST(LocalGuard, HeadersDecideWhoGetsIn) {
  RunningHost host;
  const std::string own = "127.0.0.1:" + std::to_string(host.port());
  // A neighbouring port that is still a valid number: 8080 gives 8079, while port 1 gives 2
  // because subtracting would give 0.
  const std::string other_port = "127.0.0.1:" + std::to_string(host.port() == 1 ? 2 : host.port() - 1);
  struct Case {
    std::vector<std::string> lines;
    unsigned status;
  };
  const std::vector<Case> cases = {
      {{"Host: " + own}, 200},
      {{"Host: localhost:" + std::to_string(host.port())}, 403},
      {{"Host: 127.0.0.1"}, 403},
      {{"Host: " + other_port}, 403},
      {{"Host: " + own, "Host: " + own}, 403},
      {{"Host: " + own, "Origin: http://" + own}, 200},
      {{"Host: " + own, "Origin: http://localhost:" + std::to_string(host.port())}, 403},
      {{"Host: " + own, "Origin: null"}, 403},
      {{"Host: " + own, "Sec-Fetch-Site: same-origin"}, 200},
      {{"Host: " + own, "Sec-Fetch-Site: none"}, 200},
      {{"Host: " + own, "Sec-Fetch-Site: cross-site"}, 403},
      {{"Host: " + own, "Sec-Fetch-Site: same-site"}, 403},
      {{"Host: " + own, "Sec-Fetch-Site: Same-Origin"}, 403},
  };
  for (const auto& c : cases) {
    const auto reply = raw(host, "/health", c.lines);
    ASSERT_TRUE(reply) << c.lines.back();
    EXPECT_EQ(reply->status, c.status) << c.lines.back();
    if (c.status == 403) {
      EXPECT_EQ(reply->body, guard_text);
      EXPECT_EQ(reply->header("content-type"), "text/plain; charset=utf-8");
    }
  }
  // HTTP/1.1 without any Host.
  const auto no_host = raw(host, "/health", {});
  ASSERT_TRUE(no_host);
  EXPECT_EQ(no_host->status, 403);
}

TEST(LocalGuard, ControlCharacterInHostIsNeverServed) {
  RunningHost host;
  const auto reply = raw(host, "/health", {"Host: 127.0.0.1:" + std::to_string(host.port()) + "\x01"});
  // A dropped connection, which leaves no reply, is as acceptable as a 400 or 403. Only an answer
  // that serves the request fails the test.
  EXPECT_TRUE(!reply || reply->status == 403 || reply->status == 400);
}

TEST(Health, AnswersWithoutCookie) {
  RunningHost host;
  const auto reply = raw(host, "/health", {host.host_line()});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, R"({"ok":true,"service":"vantorelle-host"})");
  EXPECT_EQ(reply->header("content-type"), "application/json");
}

// The path does not exist, so 404 shows that the cookie was accepted and the request went on to
// routing, while 403 shows that it stopped at the cookie check.
TEST(AccessCookie, CookieHeadersTable) {
  RunningHost host;
  const std::string token = host.state().local->session_token;
  struct Case {
    std::vector<std::string> lines;
    unsigned status;
  };
  // The cookie name is matched whole and by case, so VT_LOCAL and xvt_local fail, and the value
  // must equal the token exactly, neither one character shorter nor longer. Spaces around the pair
  // are ignored, and the cookie is found among others and in a second Cookie header.
  const std::vector<Case> cases = {
      {{}, 403},
      {{"Cookie: vt_local=" + token}, 404},
      {{"Cookie: theme=dark;   vt_local=" + token + "  ; other=1"}, 404},
      {{"Cookie: VT_LOCAL=" + token}, 403},
      {{"Cookie: vt_local=" + token.substr(1)}, 403},
      {{"Cookie: vt_local=" + token + "x"}, 403},
      {{"Cookie: vt_local="}, 403},
      {{"Cookie: a=b", "Cookie: vt_local=" + token}, 404},
      {{"Cookie: xvt_local=" + token}, 403},
  };
  for (const auto& c : cases) {
    auto lines = c.lines;
    // A valid Host goes first in each request so that the guard lets it through and the cookie
    // lines alone decide the status.
    lines.insert(lines.begin(), host.host_line());
    const auto reply = raw(host, "/no/such/path", lines);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status) << (c.lines.empty() ? "no cookie" : c.lines.back());
    EXPECT_EQ(reply->body, c.status == 403 ? cookie_text : "");
  }
}

// The cookie is good and the Host is not. Either layer would answer 403, so the body is what
// proves that the guard ran before the cookie check.
TEST(AccessCookie, GuardComesFirst) {
  RunningHost host;
  const auto reply = raw(host, "/", {"Host: localhost:" + std::to_string(host.port()), host.cookie_line()});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, guard_text);
}

// The steps depend on their order: failed tries first, then the real key, then the same key again.
TEST(Bootstrap, LaunchKeyWorksExactlyOnce) {
  RunningHost host;
  const std::string key = launch_key(host);
  ASSERT_EQ(key.size(), 43u);

  // These tries come before the good one so that the 303 below also proves that a missing, wrong
  // or empty key does not use up the real one. They get the same text as a used key.
  for (const std::string target : {"/auth/bootstrap", "/auth/bootstrap?k=wrong", "/auth/bootstrap?k="}) {
    const auto refused = raw(host, target, {host.host_line()});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403) << target;
    EXPECT_EQ(refused->body, launch_text) << target;
  }
  const auto first = raw(host, "/auth/bootstrap?k=" + key, {host.host_line()});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 303);
  EXPECT_EQ(first->header("location"), "/");
  // The cookie's value is the same session token that the AccessCookie tests send back to the
  // host.
  EXPECT_EQ(first->header("set-cookie"),
            "vt_local=" + host.state().local->session_token + "; HttpOnly; SameSite=Strict; Path=/");
  EXPECT_EQ(first->body, "");

  const auto second = raw(host, "/auth/bootstrap?k=" + key, {host.host_line()});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 403);
  EXPECT_EQ(second->body, launch_text);
}

// Sixteen visitors race with one key, and the check and the use of the key must act as one step,
// or two of them could both get a 303.
TEST(Bootstrap, ConcurrentVisitsGiveOneCookie) {
  RunningHost host;
  const std::string request =
      request_text("GET", "/auth/bootstrap?k=" + launch_key(host), {host.host_line()});
  std::atomic<int> redirects{0}, refusals{0};
  std::vector<std::thread> visitors;
  for (int i = 0; i < 16; ++i) {
    // The threads capture the request and both counters by reference, which holds because they are
    // all joined before these locals go away. The counters are atomic since several threads raise
    // them at once.
    visitors.emplace_back([&] {
      const auto reply = http_exchange(host.port(), request);
      if (reply && reply->status == 303) ++redirects;
      if (reply && reply->status == 403) ++refusals;
    });
  }
  for (auto& v : visitors) v.join();
  // The two counts add up to 16, so a visitor that got no reply or another status, which raises
  // neither counter, also fails the test.
  EXPECT_EQ(redirects.load(), 1);
  EXPECT_EQ(refusals.load(), 15);
}

// The key is right and only the Host is wrong, so the guard has to refuse the request before the
// bootstrap handler sees the key.
TEST(Bootstrap, NeedsTheGuardButNoCookie) {
  RunningHost host;
  const auto reply =
      raw(host, "/auth/bootstrap?k=" + launch_key(host), {"Host: localhost:" + std::to_string(host.port())});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, guard_text);
  // The refused visit did not use the key up.
  const auto good = raw(host, "/auth/bootstrap?k=" + launch_key(host), {host.host_line()});
  ASSERT_TRUE(good);
  EXPECT_EQ(good->status, 303);
}

TEST(SecurityHeaders, OnEveryKindOfAnswer) {
  RunningHost host;
  // Replies are matched to the expected statuses by position, so a new request needs its status at
  // the same place in the list below. The launch key works once, so only one entry may use it. The
  // last body is one byte over 2 MiB, which gives the 413.
  const std::vector<std::optional<HttpReply>> replies = {
      raw(host, "/health", {host.host_line()}),                                // 200
      raw(host, "/health", {"Host: nowhere"}),                                 // 403 guard
      raw(host, "/anything", {host.host_line()}),                              // 403 cookie
      host.get("/anything"),                                                   // 404
      host.send("POST", "/health", {}),                                        // 405
      raw(host, "/auth/bootstrap?k=" + launch_key(host), {host.host_line()}),  // 303
      host.send("POST", "/anything", {}, std::string(2'097'153, 'x')),         // 413
  };
  const std::vector<unsigned> statuses = {200, 403, 403, 404, 405, 303, 413};
  // The same headers are expected on refusals, errors and the redirect as on the 200, so a layer
  // that answers early must not skip them.
  for (std::size_t i = 0; i < replies.size(); ++i) {
    ASSERT_TRUE(replies[i]) << i;
    const auto& reply = *replies[i];
    EXPECT_EQ(reply.status, statuses[i]);
    EXPECT_EQ(reply.header("x-content-type-options"), "nosniff");
    EXPECT_EQ(reply.header("referrer-policy"), "no-referrer");
    EXPECT_EQ(reply.header("cache-control"), "private, no-store");
    EXPECT_EQ(reply.header("permissions-policy"), "camera=(), microphone=(), geolocation=(), payment=()");
    EXPECT_EQ(
        reply.header("content-security-policy"),
        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: "
        "blob:; "
        "media-src 'self' blob: data:; connect-src 'self'; frame-src 'self'; object-src 'none'; base-uri "
        "'none'; form-action 'self'; frame-ancestors 'none'");
    EXPECT_EQ(reply.header("x-frame-options"), "DENY");
  }
  // Positions 3 and 4 are the 404 and the 405, which carry no text of their own.
  EXPECT_EQ(replies[3]->body, "");
  EXPECT_EQ(replies[4]->body, "");
}

// The limit is 2 * 1024 * 1024 = 2,097,152 bytes and is inclusive. The path does not exist, so 404
// shows that a body of exactly that size got past the limit to routing, and one byte more turns
// the answer into 413.
TEST(BodyLimit, TwoMebibytesPassOneByteMoreDoesNot) {
  RunningHost host;
  const auto at_limit = host.send("POST", "/no/such/path", {}, std::string(2'097'152, 'a'));
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->status, 404);
  const auto over = host.send("POST", "/no/such/path", {}, std::string(2'097'153, 'a'));
  ASSERT_TRUE(over);
  EXPECT_EQ(over->status, 413);
  EXPECT_EQ(over->header("content-type"), "text/plain; charset=utf-8");
}

// A chunked request declares no total length, so the host can only find the excess by adding up
// the chunks as they arrive.
TEST(BodyLimit, ChunkedBodyOverTheLimitIsRefused) {
  RunningHost host;
  std::string request = "POST /no/such/path HTTP/1.1\r\n" + host.host_line() + "\r\n" + host.cookie_line() +
                        "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  const std::string chunk(1'048'576, 'b');
  // Hexadecimal 100000 is 1,048,576, the size of one chunk. Two chunks reach the limit exactly and
  // the third goes past it, for 3,145,728 bytes in all.
  for (int i = 0; i < 3; ++i) request += "100000\r\n" + chunk + "\r\n";
  request += "0\r\n\r\n";
  const auto reply = http_exchange(host.port(), request);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 413);
}

TEST(BodyLimit, ExpectContinueIsAnsweredBeforeTheBodyIsSent) {
  RunningHost host;
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.connect({boost::asio::ip::address_v4::loopback(), host.port()});
  timeval limit{5, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const std::string head = "POST /no/such/path HTTP/1.1\r\n" + host.host_line() + "\r\n" +
                           host.cookie_line() +
                           "\r\nExpect: 100-continue\r\nContent-Length: 2\r\nConnection: close\r\n\r\n";
  // Only the head is sent here. A host that waited for the two promised bytes before writing
  // anything would leave both sides waiting for each other.
  boost::asio::write(socket, boost::asio::buffer(head));
  std::string interim;
  boost::system::error_code ec;
  boost::asio::read_until(socket, boost::asio::dynamic_buffer(interim), "\r\n\r\n", ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_TRUE(interim.starts_with("HTTP/1.1 100 Continue\r\n")) << interim;
  // These two bytes match the Content-Length of 2 in the head and complete the request.
  boost::asio::write(socket, boost::asio::buffer(std::string("{}")));
  std::string rest;
  // The request asked for Connection: close, so this reads until the host ends the connection. End
  // of stream is then the normal result in ec, which is why only the text is checked.
  boost::asio::read(socket, boost::asio::dynamic_buffer(rest), ec);
  EXPECT_TRUE(rest.starts_with("HTTP/1.1 404")) << rest;
}

TEST(Connections, KeepAliveServesSeveralRequests) {
  RunningHost host;
  // Both requests go out in one write. The first leaves the connection open by the HTTP/1.1
  // default and the second asks for it to be closed.
  std::string two = "GET /health HTTP/1.1\r\n" + host.host_line() + "\r\n\r\n";
  two += "GET /health HTTP/1.1\r\n" + host.host_line() + "\r\nConnection: close\r\n\r\n";
  // exchange reads the first answer only; the second must not stop the first from coming.
  const auto reply = http_exchange(host.port(), two);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
}

}  // namespace
}  // namespace vt::test
