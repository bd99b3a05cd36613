// How the local host reads a request's framing, from raw bytes on the wire: what could be read two
// ways, and heads the parser refuses, are answered 400 and end the connection.
#include "relay/relay_state.hpp"
#include "relay/stored_session.hpp"
#include "support/running_host.hpp"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>
#include <sys/time.h>

namespace vt::test {
namespace {

namespace net = boost::asio;

// Everything the host writes back to `bytes` until it closes the connection (or 5 s pass).
std::string exchange_until_closed(std::uint16_t port, const std::string& bytes) {
  net::io_context io;
  net::ip::tcp::socket socket(io);
  socket.connect({net::ip::address_v4::loopback(), port});
  // The limit applies to each recv call and starts again whenever bytes arrive, so it bounds
  // silence and not the whole exchange.
  timeval limit{5, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  net::write(socket, net::buffer(bytes));
  std::string received;
  char chunk[4096];
  for (;;) {
    // Zero means the host closed the connection and a negative value means a time-out or an error.
    // All of these end the loop, and the caller gets what had arrived by then.
    const ssize_t n = ::recv(socket.native_handle(), chunk, sizeof chunk, 0);
    if (n <= 0) break;
    received.append(chunk, static_cast<std::size_t>(n));
  }
  return received;
}

std::size_t count_of(std::string_view text, std::string_view piece) {
  std::size_t count = 0;
  // The search resumes one character after each match, so overlapping matches would count too.
  for (auto at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}

// The head's header lines, in lower case, without the status line.
std::string head_of(const std::string& answer) {
  // Adding 2 keeps the line end of the last header, so each header can be searched for with a line
  // end on both sides. The status line stays in front, lowered like the rest. With no blank line
  // in the answer, npos + 2 wraps round to 1 and a single character is left, which the callers'
  // checks then reject.
  std::string head = answer.substr(0, answer.find("\r\n\r\n") + 2);
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return head;
}

// Checks a whole refusal: a 400 that closes the connection, still carries the security headers and
// has exactly the reason as its body. Header values are written in lower case here because head_of
// lowers them, hence "deny".
void expect_refused(const std::string& answer, std::string_view reason, const std::string& name) {
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 Bad Request\r\n")) << name << ":\n" << answer;
  // Counting the version text finds a second answer, which would appear if the host had gone on to
  // read the bytes after the refused head as another request.
  EXPECT_EQ(count_of(answer, "HTTP/1.1 "), 1u) << name << ": one answer, then the connection ends";
  const std::string head = head_of(answer);
  EXPECT_NE(head.find("\r\nconnection: close\r\n"), std::string::npos) << name;
  EXPECT_NE(head.find("\r\ncontent-type: text/plain; charset=utf-8\r\n"), std::string::npos) << name;
  EXPECT_NE(head.find("\r\nx-content-type-options: nosniff\r\n"), std::string::npos) << name;
  EXPECT_NE(head.find("\r\nx-frame-options: deny\r\n"), std::string::npos) << name;
  EXPECT_NE(head.find("\r\ncache-control: private, no-store\r\n"), std::string::npos) << name;
  EXPECT_NE(head.find("\r\ncontent-security-policy: default-src 'self';"), std::string::npos) << name;
  EXPECT_TRUE(answer.ends_with("\r\n\r\n" + std::string(reason))) << name << ":\n" << answer;
}

TEST(RequestFraming, AmbiguousFramingIsRefusedAndEndsTheConnection) {
  RunningHost host;
  const std::string head =
      "POST /api/sounds HTTP/1.1\r\n" + host.host_line() + "\r\n" + host.cookie_line() + "\r\n";
  // A request of its own, sent as the body: a host that does not see the body as one reads it next.
  const std::string smuggled = "GET /health HTTP/1.1\r\n" + host.host_line() + "\r\n\r\n";
  const std::string coding = "The request's transfer coding is not supported.";
  const std::string both = "A request may not carry both Transfer-Encoding and Content-Length.";
  const std::string length = "The request's length is not clear.";
  // This is the exact size of the inner request, so a reader that trusts Content-Length takes all
  // of it as the body, while one that uses another framing could see a new request there.
  const std::string smuggled_length = std::to_string(smuggled.size());
  struct Case {
    std::string name;
    std::string framing;
    std::string reason;
  };
  // The reason depends on the combination. An unsupported coding alone gets the coding text, gzip
  // with a length gets the text about both headers, and chunked with a length in either order, or
  // a length given twice or as a list, gets the unclear length text.
  const std::vector<Case> cases = {
      {"gzip", "Transfer-Encoding: gzip\r\n", coding},
      {"xchunked", "Transfer-Encoding: xchunked\r\n", coding},
      {"chunked, gzip", "Transfer-Encoding: chunked, gzip\r\n", coding},
      {"chunked then gzip", "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n", length},
      {"gzip with a length", "Transfer-Encoding: gzip\r\nContent-Length: " + smuggled_length + "\r\n", both},
      {"a length, then chunked", "Content-Length: " + smuggled_length + "\r\nTransfer-Encoding: chunked\r\n",
       length},
      {"chunked, then a length", "Transfer-Encoding: chunked\r\nContent-Length: " + smuggled_length + "\r\n",
       length},
      {"two lengths", "Content-Length: " + smuggled_length + "\r\nContent-Length: 2\r\n", length},
      {"a list of lengths", "Content-Length: " + smuggled_length + ", 2\r\n", length},
  };
  // Each case opens its own connection, since a refusal ends the one it came on.
  for (const auto& c : cases)
    expect_refused(exchange_until_closed(host.port(), head + c.framing + "\r\n" + smuggled), c.reason,
                   c.name);

  // Framing read one way only still reaches the layers (offline, the upload route answers 503).
  const std::string chunked = exchange_until_closed(
      host.port(),
      head + "Transfer-Encoding: gzip, chunked\r\nConnection: close\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
  // Here chunked is the last coding, so the end of the body is clear: one chunk of 3 bytes, then
  // the closing chunk of size 0.
  EXPECT_TRUE(chunked.starts_with("HTTP/1.1 503")) << chunked;
}

// None of these requests carries the cookie, and the path is /health, which does not ask for it,
// so the reason texts come from reading the request alone.
TEST(RequestFraming, HeadsTheParserRefusesGetAShortReason) {
  RunningHost host;
  const std::string port = std::to_string(host.port());
  struct Case {
    std::string name;
    std::string request;
    std::string reason;
  };
  // The NUL is added as a one-character string because a literal would be cut off at it. The
  // padding is 17 * 1024 = 17,408 bytes, past the limit of 16,384, and "zz" stands where a
  // hexadecimal chunk size belongs.
  const std::vector<Case> cases = {
      {"a control byte in Host", "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\x01\r\n\r\n",
       "A request header is not valid."},
      {"a NUL in a header",
       "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nX-Note: a" + std::string(1, '\0') +
           "b\r\n\r\n",
       "A request header is not valid."},
      {"a method that is not a token", "G(T /health HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n",
       "The request method is not valid."},
      {"a head over 16 KiB",
       "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nX-Pad: " + std::string(17 * 1024, 'p') +
           "\r\n\r\n",
       "The request head is too large."},
      {"a broken chunk",
       "POST /health HTTP/1.1\r\nHost: 127.0.0.1:" + port +
           "\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n",
       "The request body is not validly chunked."},
  };
  for (const auto& c : cases) expect_refused(exchange_until_closed(host.port(), c.request), c.reason, c.name);
}

TEST(RequestFraming, AnswersDoNotNameTheServerSoftware) {
  RunningHost host;
  // Four kinds of answer are covered: a normal one, a 404 for an unknown path, a framing refusal
  // and a WebSocket upgrade. They may be written by different parts of the host, so each is
  // checked.
  const std::vector<std::string> requests = {
      "GET /health HTTP/1.1\r\n" + host.host_line() + "\r\nConnection: close\r\n\r\n",
      "GET /nothing HTTP/1.1\r\n" + host.host_line() + "\r\n" + host.cookie_line() +
          "\r\nConnection: close\r\n\r\n",
      "GET /health HTTP/1.1\r\n" + host.host_line() + "\r\nTransfer-Encoding: gzip\r\n\r\n",
      "GET /api/session HTTP/1.1\r\n" + host.host_line() + "\r\n" + host.cookie_line() +
          "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
  };
  // The session is in place before any request is sent and expires 3,600,000 ms, or one hour, from
  // now, so it cannot run out during the test.
  host.state().relay->exchange_session(StoredSession{
      "streamer@example.test", Secret(std::string_view("token")), unix_time_ms() + 3'600'000, false});
  for (const auto& request : requests) {
    net::io_context io;
    net::ip::tcp::socket socket(io);
    socket.connect({net::ip::address_v4::loopback(), host.port()});
    timeval limit{5, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    net::write(socket, net::buffer(request));
    // The head is enough: the session socket stays open after its 101.
    std::string received;
    char chunk[4096];
    while (received.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(socket.native_handle(), chunk, sizeof chunk, 0);
      if (n <= 0) break;
      received.append(chunk, static_cast<std::size_t>(n));
    }
    const std::string head = head_of(received);
    // This has to stop the test on failure, because an empty or broken answer has no server header
    // either and would pass the next check.
    ASSERT_TRUE(head.starts_with("http/1.1 ")) << request;
    // The line end in front makes this match a header name only, not the same word inside another
    // header's value.
    EXPECT_EQ(head.find("\r\nserver:"), std::string::npos) << head;
  }
}

}  // namespace
}  // namespace vt::test
