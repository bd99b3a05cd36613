/*
 * Builds HTTP/1.1 request texts and exchanges one over a fresh loopback connection with blocking
 * calls. http_exchange() writes the bytes unchecked, then parses answers until a final one
 * arrives, and turns a failure at any of these steps into an empty optional.
 */
#include "support/raw_http.hpp"

#include "support/retrying_stream.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <algorithm>

namespace vt::test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// The comparison is exact and stored names are in lower case, so ask for "content-type", not
// "Content-Type". Of repeated headers the first is returned.
std::optional<std::string> HttpReply::header(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (n == name) return v;
  return std::nullopt;
}

// The timeout is split for timeval: 1500 ms becomes 1 s and 500000 µs. It limits each blocking
// read or write, so a slow exchange may take longer in total.
std::optional<HttpReply> http_exchange(std::uint16_t port, const std::string& request,
                                       std::chrono::milliseconds timeout) {
  net::io_context io;
  net::ip::tcp::socket socket(io);
  beast::error_code ec;
  socket.connect(net::ip::tcp::endpoint(net::ip::address_v4::loopback(), port), ec);
  if (ec) return std::nullopt;
  // Blocking calls with socket time-outs keep the helper simple and every wait bounded.
  timeval limit{static_cast<time_t>(timeout.count() / 1000),
                static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  RetryingStream<net::ip::tcp::socket> stream(std::move(socket));
  net::write(stream, net::buffer(request), ec);
  if (ec) return std::nullopt;
  // Kept outside the loop: a read may take in bytes of the final answer along with a 100, and the
  // next parser needs them.
  beast::flat_buffer buffer;
  for (;;) {
    // A parser handles a single message, so each round needs a new one.
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    http::read(stream, buffer, parser, ec);
    if (ec) return std::nullopt;
    auto& message = parser.get();
    if (message.result_int() == 100) continue;  // the interim answer to Expect: 100-continue
    HttpReply reply;
    reply.status = message.result_int();
    for (const auto& field : message) {
      std::string name(field.name_string());
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      reply.headers.emplace_back(name, std::string(field.value()));
    }
    reply.body = message.body();
    return reply;
  }
}

std::string request_text(const std::string& method, const std::string& target,
                         const std::vector<std::string>& header_lines, const std::string& body) {
  std::string text = method + " " + target + " HTTP/1.1\r\n";
  for (const auto& line : header_lines) text += line + "\r\n";
  // Left out for an empty body, so a test that wants "Content-Length: 0" passes it as a header
  // line.
  if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  text += "Connection: close\r\n\r\n";
  text += body;
  return text;
}

}  // namespace vt::test
