/*
 * Listens on one loopback port and hands each HTTP request to the fake that serves its path, while
 * a WebSocket upgrade on /relay gives the whole socket to the relay. The constructor builds the
 * fakes, binds the port and then starts the thread; from there on, coroutines on that one thread
 * accept, read, delay and write, so a slow or stalled reply holds up its own connection and no
 * other. The destructor stops the thread before it destroys pending connections, because those
 * still refer to the fakes.
 */
#include "fakes/fake_services.hpp"

#include "fakes/spawn_reported.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <algorithm>
#include <array>

namespace vt::test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

// Awaited operations give back their error code as the first tuple element instead of throwing, so
// a lost peer is an ordinary branch in the coroutines below.
constexpr auto use_tuple = net::as_tuple(net::use_awaitable);
constexpr std::size_t header_limit = 65'536;
constexpr std::size_t body_limit = 16'777'216;
constexpr std::chrono::seconds request_read_timeout{60};
constexpr std::chrono::seconds stall_limit{60};

// Splits the target at its first '?': "/identity?nonce=n-1" gives the path "/identity" and the
// query "nonce=n-1". Without one, find returns npos, so the path is the whole target and the query
// stays empty.
FakeRequest to_fake_request(const http::request<http::string_body>& message) {
  FakeRequest request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  const auto question = request.target.find('?');
  request.path = request.target.substr(0, question);
  if (question != std::string::npos) request.query = request.target.substr(question + 1);
  for (const auto& field : message) {
    std::string name(field.name_string());
    // Only A to Z change, whatever the locale, so a test can look up "x-machine-id" however the
    // client spelled it. Repeated fields stay separate entries.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    request.headers.push_back({std::move(name), std::string(field.value())});
  }
  request.body = message.body();
  return request;
}

// What the relay received (every message, or those of one `type`), for tests that run the fakes
// as a separate process and cannot call FakeRelay::messages.
FakeReply relay_messages(const FakeRelay& relay, const FakeRequest& request) {
  const auto type = request.query_value("type");
  json list = json::array();
  for (auto& message : relay.messages()) {
    // Text that was not JSON is recorded as null: it has no type, so it is listed only when the
    // request names none.
    const auto found = message.is_object() ? message.find("type") : message.end();
    const bool typed = message.is_object() && found != message.end() && found->is_string();
    if (!type || (typed && found->get<std::string>() == *type)) list.push_back(std::move(message));
  }
  return FakeReply::json_reply({{"messages", std::move(list)}});
}

// Writes the head with the whole length, then the body piece by piece as the reply's plan says:
// all of it, or a stall (nothing more until the peer goes away) or a cut connection part way.
// Whether the connection can take another request.
net::awaitable<bool> write_streamed(beast::tcp_stream& stream, const FakeReply& reply, unsigned version,
                                    bool keep_alive) {
  const StreamedBody& plan = *reply.streamed;
  const std::string_view all = plan.bytes ? std::string_view(*plan.bytes) : std::string_view();
  const std::string_view body = all.substr(std::min(plan.offset, all.size()));
  http::response<http::empty_body> head{static_cast<http::status>(reply.status), version};
  for (const auto& header : reply.headers) head.insert(header.name, header.value);
  head.content_length(body.size());
  head.keep_alive(keep_alive);
  http::response_serializer<http::empty_body> serializer(head);
  auto [head_ec, head_written] = co_await http::async_write_header(stream, serializer, use_tuple);
  if (head_ec) co_return false;

  constexpr std::size_t all_of_it = std::string_view::npos;
  // An unset limit counts as npos and so loses to the body size: 10 bytes with stall_after 4 and
  // no cut_after stop at 4.
  const std::size_t stop =
      std::min({body.size(), plan.stall_after.value_or(all_of_it), plan.cut_after.value_or(all_of_it)});
  // A piece size of 0 would send nothing and never advance the loop, so it counts as 1.
  const std::size_t piece_bytes = std::max<std::size_t>(plan.piece_bytes, 1);
  std::size_t sent = 0;
  while (sent < stop) {
    if (plan.piece_delay.count() > 0) {
      net::steady_timer pause(stream.get_executor(), plan.piece_delay);
      co_await pause.async_wait(use_tuple);
    }
    const std::size_t length = std::min(piece_bytes, stop - sent);
    auto [ec, written] =
        co_await net::async_write(stream, net::buffer(body.data() + sent, length), use_tuple);
    if (ec) co_return false;
    sent += length;
  }
  // Sending stops at the smaller limit, so with cut_after 6 and stall_after 4 the cut is never
  // reached and the reply stalls. A cut_after equal to the body size still cuts, after the last
  // byte; a larger one does nothing.
  if (plan.cut_after && sent >= *plan.cut_after) {
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream.socket().close(ignored);
    co_return false;
  }
  if (sent == body.size()) co_return keep_alive;
  // A stall: the reply neither goes on nor ends, until the client gives up.
  stream.expires_after(stall_limit);
  // Reading is how the peer's close gets noticed. The deadline was set once, so bytes that arrive
  // meanwhile are dropped without extending it.
  std::array<char, 256> ignored_bytes;
  for (;;) {
    auto [ec, read] = co_await stream.async_read_some(net::buffer(ignored_bytes), use_tuple);
    if (ec) co_return false;
  }
}

}  // namespace

// Reads requests on each connection and hands each to the fake that serves its path; it also
// answers (404) and records the requests that no fake serves.
class FakeServices::Router : public FakeHttpService {
 public:
  explicit Router(FakeServices& services) : services_(services) {}

  net::awaitable<void> accept_connections(tcp::acceptor acceptor) {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
      if (ec == net::error::operation_aborted) co_return;
      if (ec) {
        // Out of descriptors or similar: breathe instead of spinning.
        net::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(50));
        co_await pause.async_wait(use_tuple);
        continue;
      }
      // Small frames go out at once, as a real relay's would, instead of waiting for the
      // previous one's acknowledgement.
      boost::system::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      spawn_reported(acceptor.get_executor(), serve_connection(std::move(socket)), "connection");
    }
  }

 protected:
  FakeReply answer(const FakeRequest&) override { return FakeReply::error_reply(404, "Not found."); }

 private:
  FakeHttpService& service_for(std::string_view path) {
    if (FakeAccountApi::serves(path)) return services_.accounts_;
    if (FakeAdmin::serves(path)) return services_.admin_;
    if (FakeGameServer::serves(path)) return services_.game_server_;
    return *this;
  }

  net::awaitable<void> serve_connection(tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    // Lives across requests: a read may already have taken in the start of the next one.
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.header_limit(header_limit);
      parser.body_limit(body_limit);
      stream.expires_after(request_read_timeout);
      auto [read_ec, read] = co_await http::async_read(stream, buffer, parser, use_tuple);
      if (read_ec) co_return;
      // Without this, a long delay or a slowly written body would run into the deadline set for
      // the read.
      stream.expires_never();
      http::request<http::string_body> message = parser.release();
      FakeRequest request = to_fake_request(message);

      FakeReply reply;
      FakeHttpService* answering = nullptr;  // the service whose answer this is, told once it goes out
      if (request.path == "/relay" && beast::websocket::is_upgrade(message)) {
        co_await services_.relay_.serve(stream.release_socket(), std::move(request));
        co_return;
      } else if (request.path == "/relay") {
        // Replies made in this branch and the next bypass handle(), so these requests do not show
        // up in unserved().
        reply = FakeReply::error_reply(426, "The relay answers WebSocket upgrades only.");
      } else if (request.path == relay_messages_path && request.method == "GET") {
        reply = relay_messages(services_.relay_, request);
      } else {
        answering = &service_for(request.path);
        reply = answering->handle(request);
      }

      if (reply.delay.count() > 0) {
        net::steady_timer delay(stream.get_executor(), reply.delay);
        co_await delay.async_wait(use_tuple);
      }
      // Told after the delay and before any write or hang-up, so a cut-off reply counts as well.
      if (answering) answering->note_answer(request.path);
      if (reply.hang_up) {
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        co_return;
      }
      if (reply.streamed) {
        const bool reusable = co_await write_streamed(stream, reply, message.version(), message.keep_alive());
        if (!reusable) co_return;
        continue;
      }
      http::response<http::string_body> answer{static_cast<http::status>(reply.status), message.version()};
      for (const auto& header : reply.headers) answer.insert(header.name, header.value);
      answer.body() = std::move(reply.body);
      answer.keep_alive(message.keep_alive());
      answer.prepare_payload();
      auto [write_ec, written] = co_await http::async_write(stream, answer, use_tuple);
      // Ends only the sending side, which lets the client read the last reply to its end.
      if (write_ec || !answer.keep_alive()) {
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        co_return;
      }
    }
  }

  FakeServices& services_;
};

FakeServices::FakeServices() : FakeServices(FakeServicesOptions{}) {}

// Members are built in the order of their declaration, so accounts_ and game_server_ exist before
// relay_ gets their addresses.
FakeServices::FakeServices(FakeServicesOptions options)
    : key_(options.key_seed_hex),
      accounts_(key_),
      relay_(key_, &accounts_, &game_server_),
      router_(std::make_unique<Router>(*this)),
      io_(std::make_unique<net::io_context>(1)) {
  if (options.demo) {
    accounts_.add_account(std::string(demo_email), std::string(demo_password));
    relay_.start_demo(options.demo_interval);
  }
  // Binding throws when the port is taken. It comes before the thread starts, as unwinding past a
  // running std::thread would end the process.
  tcp::acceptor acceptor(*io_, tcp::endpoint(net::ip::address_v4::loopback(), options.port));
  // Port 0 lets the system choose, so the real number is read back before the acceptor is moved
  // away.
  port_ = acceptor.local_endpoint().port();
  spawn_reported(io_->get_executor(), router_->accept_connections(std::move(acceptor)), "listener");
  // The listener is already queued; run() with no work would return at once.
  thread_ = std::thread([this] { io_->run(); });
}

// stop() makes run() return without finishing pending work, and only after the join can the
// context be destroyed without another thread in it.
FakeServices::~FakeServices() {
  io_->stop();
  thread_.join();
  io_.reset();  // pending connections end here, while the fakes they use still exist
}

std::string FakeServices::relay_url() const {
  return "ws://127.0.0.1:" + std::to_string(port_) + "/relay";
}

std::string FakeServices::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::vector<FakeRequest> FakeServices::unserved() const {
  return router_->requests();
}

}  // namespace vt::test
