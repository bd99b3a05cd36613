/*
 * Answers HTTP requests from a script on a thread of its own. One coroutine accepts loopback
 * connections and starts a session for each, which does the TLS handshake if a certificate was
 * given, reads a single request, records it and plays back the steps the script returns. The
 * coroutines share one io_context run by that one thread, so a script or step hook that blocks
 * holds up the other connections too. The recorded requests and the connection count are also read
 * from the test's thread, hence the mutex around them.
 */
#include "support/scripted_http_server.hpp"

#include "lib/base/lock_marks.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cctype>
#include <thread>

namespace vt::test {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

namespace {

// Hands back the error code in a tuple instead of throwing, so a client that breaks off just ends
// its own coroutine.
constexpr auto use_tuple = net::as_tuple(net::use_awaitable);

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char matters because std::tolower is undefined for negative values other
  // than EOF, which a plain char may hold.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::optional<std::string> ScriptedRequest::header(std::string_view name) const {
  // Only the wanted name is lowered here: the stored names must already be in lower case, as
  // serve() leaves them. Of a repeated header the first value is returned.
  const std::string wanted = lower(name);
  for (const auto& h : headers)
    if (h.name == wanted) return h.value;
  return std::nullopt;
}

std::string ScriptedRequest::path() const {
  // Without a '?' find() gives npos and substr() returns the whole target; "/a?b=1" gives "/a".
  return target.substr(0, target.find('?'));
}

ScriptedAnswer ScriptedAnswer::reply(unsigned status, const Headers& headers, std::string_view body) {
  std::string text = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n";
  for (const auto& h : headers) text += h.name + ": " + h.value + "\r\n";
  // These two headers are added after the caller's own, so a caller that passes either of them
  // sends it twice. Closing matches serve(), which reads one request per connection.
  text += "content-length: " + std::to_string(body.size()) + "\r\nconnection: close\r\n\r\n";
  text += body;
  return raw(std::move(text));
}

ScriptedAnswer ScriptedAnswer::json(unsigned status, std::string_view body) {
  return reply(status, {{"content-type", "application/json"}}, body);
}

ScriptedAnswer ScriptedAnswer::raw(std::string bytes) {
  ScriptedAnswer answer;
  answer.steps.push_back({std::chrono::milliseconds(0), std::move(bytes)});
  return answer;
}

struct ScriptedHttpServer::State : std::enable_shared_from_this<State> {
  State(Script script, std::optional<TestServerCertificate> certificate)
      : script(std::move(script)), acceptor(io) {
    if (certificate) {
      tls.emplace(net::ssl::context::tls_server);
      tls->use_certificate_chain(net::buffer(certificate->certificate_pem));
      tls->use_private_key(net::buffer(certificate->private_key_pem), net::ssl::context::pem);
    }
    // Port 0 lets the system choose; port() reads the choice back from the acceptor. As listening
    // starts here, before the thread runs, early clients wait in the backlog instead of being
    // refused.
    const tcp::endpoint endpoint(net::ip::address_v4::loopback(), 0);
    acceptor.open(endpoint.protocol());
    acceptor.bind(endpoint);
    acceptor.listen();
  }

  Script script;
  // Declared before the acceptor, which is built on it and must be destroyed first.
  net::io_context io;
  std::optional<net::ssl::context> tls;
  tcp::acceptor acceptor;
  std::thread thread;

  mutable Mutex mutex;
  std::vector<ScriptedRequest> requests GUARDED_BY(mutex);
  std::size_t connections GUARDED_BY(mutex) = 0;

  net::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
      if (ec) co_return;
      {
        // The braces release the mutex before the next co_await, so it is not held while the
        // coroutine is suspended. Counting comes before the session, and so before any handshake
        // can fail.
        LockGuard lock(mutex);
        ++connections;
      }
      // Detached, so the loop can take the next connection while this one is served. An exception
      // from the script is dropped here and ends that session without a reply.
      net::co_spawn(io, session(std::move(socket)), net::detached);
    }
  }

  // The socket is owned by this coroutine's frame, so returning from any branch closes the
  // connection; serve() borrows it by reference and is awaited for that reason.
  net::awaitable<void> session(tcp::socket socket) {
    if (!tls) {
      co_await serve(socket);
      co_return;
    }
    net::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
    auto [ec] = co_await stream.async_handshake(net::ssl::stream_base::server, use_tuple);
    if (ec) co_return;
    co_await serve(stream);
  }

  template <typename Stream>
  net::awaitable<void> serve(Stream& stream) {
    boost::beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    // Bodies may have up to 1,048,576 bytes. A larger one makes the read fail, and the connection
    // then closes with the request neither recorded nor answered.
    parser.body_limit(1 << 20);
    auto [read_error, read] = co_await http::async_read(stream, buffer, parser, use_tuple);
    if (read_error) co_return;
    const auto& message = parser.get();
    ScriptedRequest request{
        std::string(message.method_string()), std::string(message.target()), {}, message.body()};
    for (const auto& field : message)
      request.headers.push_back({lower(field.name_string()), std::string(field.value())});
    {
      // Recorded before the script runs, so a test whose client has received the reply will find
      // the request in requests().
      LockGuard lock(mutex);
      requests.push_back(request);
    }
    // Kept in the coroutine frame because the writes below refer to the steps' bytes without
    // copying them.
    const ScriptedAnswer answer = script(request);
    net::steady_timer timer(io);
    for (const auto& step : answer.steps) {
      if (step.delay.count() > 0) {
        timer.expires_after(step.delay);
        co_await timer.async_wait(use_tuple);
      }
      // Runs after the delay has passed, so the time it takes comes on top of that delay.
      if (step.before) step.before();
      auto [write_error, written] = co_await net::async_write(stream, net::buffer(step.bytes), use_tuple);
      // Once the client is gone the remaining steps are skipped, their `before` hooks included.
      if (write_error) co_return;
    }
    if (answer.hold_open) {
      char byte;
      // One byte is enough to wait on: the read ends on data, on a close or on an error, and the
      // connection then closes.
      co_await stream.async_read_some(net::buffer(&byte, 1), use_tuple);  // until the client goes away
    }
  }
};

ScriptedHttpServer::ScriptedHttpServer(Script script, std::optional<TestServerCertificate> tls)
    : state_(std::make_shared<State>(std::move(script), std::move(tls))) {
  // Queued before the thread starts, because run() returns at once when the io_context has no
  // work.
  net::co_spawn(state_->io, state_->accept_loop(), net::detached);
  state_->thread = std::thread([state = state_.get()] { state->io.run(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
  // Makes run() return without waiting for open sessions, such as those held open. The join must
  // come before the state is released, since the thread uses it through a raw pointer; a hook that
  // is still blocking delays it.
  state_->io.stop();
  state_->thread.join();
}

std::uint16_t ScriptedHttpServer::port() const {
  return state_->acceptor.local_endpoint().port();
}

std::string ScriptedHttpServer::base_url() const {
  return std::string(state_->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

std::vector<ScriptedRequest> ScriptedHttpServer::requests() const {
  LockGuard lock(state_->mutex);
  // The copy is made while the lock is held, so the caller can read it while further requests
  // arrive.
  return state_->requests;
}

std::size_t ScriptedHttpServer::connections() const {
  LockGuard lock(state_->mutex);
  return state_->connections;
}

std::uint16_t closed_port() {
  net::io_context io;
  // This constructor binds and listens at once. The port is read while the acceptor is open, and
  // leaving the scope closes it.
  tcp::acceptor acceptor(io, tcp::endpoint(net::ip::address_v4::loopback(), 0));
  return acceptor.local_endpoint().port();
}

}  // namespace vt::test
