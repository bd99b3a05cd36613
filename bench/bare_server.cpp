// The yardstick for the local host's throughput: a plain Beast coroutine server that answers
// every request with the bytes the host sends for `GET /health`, with no router, guard or
// header layers. Its transport matches the host's (a strand a connection, a fresh parser with
// limits per request, a header-read time-out), so the two rates differ by the layers alone.
// Prints {"base":"http://127.0.0.1:<port>"} once it serves; serves until standard input
// closes or SIGTERM/SIGINT.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

constexpr auto use_tuple = net::as_tuple(net::use_awaitable);
constexpr std::uint32_t header_limit = 16 * 1024;
constexpr std::uint64_t body_limit = 2 * 1024 * 1024;
constexpr std::chrono::seconds header_read_timeout{60};
constexpr std::chrono::seconds write_timeout{60};

// Same rule as the host, so both run on the same number of workers.
unsigned worker_threads() {
  if (const char* value = std::getenv("VANTORELLE_WORKER_THREADS"); value && *value) {
    unsigned count = 0;
    const auto end = value + std::strlen(value);
    const auto [ptr, ec] = std::from_chars(value, end, count);
    if (ec == std::errc{} && ptr == end && count > 0 && count <= 1024) return count;
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// Built per request, field by field, as the host builds its answers.
http::response<http::string_body> health_answer(unsigned version, bool keep_alive) {
  http::response<http::string_body> message{http::status::ok, version};
  message.insert("content-type", "application/json");
  message.insert("x-content-type-options", "nosniff");
  message.insert("referrer-policy", "no-referrer");
  message.insert("cache-control", "private, no-store");
  message.insert("permissions-policy", "camera=(), microphone=(), geolocation=(), payment=()");
  message.insert(
      "content-security-policy",
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: "
      "blob:; media-src 'self' blob: data:; connect-src 'self'; frame-src 'self'; object-src 'none'; "
      "base-uri 'none'; form-action 'self'; frame-ancestors 'none'");
  message.insert("x-frame-options", "DENY");
  message.body() = R"({"ok":true,"service":"vantorelle-host"})";
  message.keep_alive(keep_alive);
  message.prepare_payload();
  return message;
}

net::awaitable<void> serve_connection(tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(header_limit);
    parser.body_limit(body_limit);
    stream.expires_after(header_read_timeout);
    auto [read_ec, _] = co_await http::async_read(stream, buffer, parser, use_tuple);
    if (read_ec) co_return;
    const bool keep_alive = parser.get().keep_alive();
    auto answer = health_answer(parser.get().version(), keep_alive);
    stream.expires_after(write_timeout);
    auto [write_ec, n] = co_await http::async_write(stream, answer, use_tuple);
    if (write_ec || !keep_alive) {
      beast::error_code ignored;
      stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
      co_return;
    }
  }
}

net::awaitable<void> accept_loop(tcp::acceptor listener) {
  const auto executor = co_await net::this_coro::executor;
  for (;;) {
    auto [ec, socket] = co_await listener.async_accept(net::make_strand(executor), use_tuple);
    if (ec == net::error::operation_aborted || ec == net::error::bad_descriptor) co_return;
    if (ec) continue;
    const auto strand = socket.get_executor();
    net::co_spawn(strand, serve_connection(std::move(socket)), net::detached);
  }
}

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  const unsigned workers = worker_threads();
  net::io_context io(static_cast<int>(workers));

  tcp::acceptor listener(io, tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), 0));
  const auto port = listener.local_endpoint().port();
  net::co_spawn(io, accept_loop(std::move(listener)), net::detached);

  net::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&io](const beast::error_code&, int) { io.stop(); });

  // Standard input closing is the other way to stop, as with the host.
  std::thread([&io] {
    char sink[256];
    while (::read(STDIN_FILENO, sink, sizeof sink) > 0) {
    }
    io.stop();
  }).detach();

  std::printf("{\"base\":\"http://127.0.0.1:%u\"}\n", static_cast<unsigned>(port));
  std::fflush(stdout);

  std::vector<std::thread> threads;
  for (unsigned i = 0; i < workers; ++i) threads.emplace_back([&io] { io.run(); });
  for (auto& thread : threads) thread.join();
  // The standard-input thread may still be blocked in read; leave without waiting for it.
  std::fflush(stdout);
  std::_Exit(0);
}
