// The yardstick for the local host's throughput: a plain Beast coroutine server that answers
// every request with the bytes the host sends for `GET /health`, with no router, guard or
// header layers. Its transport matches the host's (an I/O context per worker thread with the
// connections spread over them, a fresh parser with limits per request, the same lazily kept
// read and write time-outs, the head written by the host's own writer and sent with the body in
// one gathered write), so the two rates differ by the layers alone.
// Prints {"base":"http://127.0.0.1:<port>"} once it serves; serves until standard input
// closes or SIGTERM/SIGINT.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "http/answer_head.hpp"
#include "http/timed_socket.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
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

constexpr std::string_view health_body = R"({"ok":true,"service":"vantorelle-host"})";

// The host's /health answer: its content type, then the six headers its layers add, made once
// as the host makes them; the head is written per request by the host's own writer.
const vt::Headers health_headers{{"content-type", "application/json"}};
const vt::HeaderSet security_headers = vt::make_header_set({
    {"x-content-type-options", "nosniff"},
    {"referrer-policy", "no-referrer"},
    {"cache-control", "private, no-store"},
    {"permissions-policy", "camera=(), microphone=(), geolocation=(), payment=()"},
    {"content-security-policy",
     "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: "
     "blob:; media-src 'self' blob: data:; connect-src 'self'; frame-src 'self'; object-src 'none'; "
     "base-uri 'none'; form-action 'self'; frame-ancestors 'none'"},
    {"x-frame-options", "DENY"},
});

net::awaitable<void> serve_connection(tcp::socket socket) {
  vt::TimedSocket stream(std::move(socket));
  beast::flat_buffer buffer;
  std::string head;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(header_limit);
    parser.body_limit(body_limit);
    stream.expires_after(header_read_timeout);
    auto [read_ec, _] = co_await http::async_read(stream.socket(), buffer, parser, use_tuple);
    if (read_ec) co_return;
    const bool keep_alive = parser.get().keep_alive();
    vt::write_answer_head(head, 200, health_headers, parser.get().version(), keep_alive, health_body.size(),
                          &security_headers);
    const std::array<net::const_buffer, 2> pieces{net::buffer(head), net::buffer(health_body)};
    stream.expires_after(write_timeout);
    auto [write_ec, n] = co_await net::async_write(stream.socket(), pieces, use_tuple);
    if (write_ec || !keep_alive) {
      beast::error_code ignored;
      stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
      co_return;
    }
  }
}

// Each connection on the next context in turn; each context is run by one thread.
net::awaitable<void> accept_loop(tcp::acceptor listener,
                                 std::vector<std::unique_ptr<net::io_context>>& contexts) {
  for (std::size_t turn = 0;; ++turn) {
    auto& context = *contexts[turn % contexts.size()];
    auto [ec, socket] = co_await listener.async_accept(context.get_executor(), use_tuple);
    if (ec == net::error::operation_aborted || ec == net::error::bad_descriptor) co_return;
    if (ec) continue;
    net::co_spawn(context, serve_connection(std::move(socket)), net::detached);
  }
}

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  const unsigned workers = worker_threads();
  std::vector<std::unique_ptr<net::io_context>> contexts;
  for (unsigned i = 0; i < workers; ++i) contexts.push_back(std::make_unique<net::io_context>(1));
  auto& first = *contexts.front();
  std::vector<net::executor_work_guard<net::io_context::executor_type>> work;
  for (auto& context : contexts) work.push_back(net::make_work_guard(*context));
  const auto stop_all = [&contexts] {
    for (auto& context : contexts) context->stop();
  };

  tcp::acceptor listener(first, tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), 0));
  const auto port = listener.local_endpoint().port();
  net::co_spawn(first, accept_loop(std::move(listener), contexts), net::detached);

  net::signal_set signals(first, SIGINT, SIGTERM);
  signals.async_wait([&stop_all](const beast::error_code&, int) { stop_all(); });

  // Standard input closing is the other way to stop, as with the host.
  std::thread([&stop_all] {
    char sink[256];
    while (::read(STDIN_FILENO, sink, sizeof sink) > 0) {
    }
    stop_all();
  }).detach();

  std::printf("{\"base\":\"http://127.0.0.1:%u\"}\n", static_cast<unsigned>(port));
  std::fflush(stdout);

  std::vector<std::thread> threads;
  for (auto& context : contexts) threads.emplace_back([&context] { context->run(); });
  for (auto& thread : threads) thread.join();
  // The standard-input thread may still be blocked in read; leave without waiting for it.
  std::fflush(stdout);
  std::_Exit(0);
}
