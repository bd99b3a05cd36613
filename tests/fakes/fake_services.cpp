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

namespace vt::test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

constexpr auto use_tuple = net::as_tuple(net::use_awaitable);
constexpr std::size_t header_limit = 65'536;
constexpr std::size_t body_limit = 16'777'216;
constexpr std::chrono::seconds request_read_timeout{60};

FakeRequest to_fake_request(const http::request<http::string_body>& message) {
  FakeRequest request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  const auto question = request.target.find('?');
  request.path = request.target.substr(0, question);
  if (question != std::string::npos) request.query = request.target.substr(question + 1);
  for (const auto& field : message) {
    std::string name(field.name_string());
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    request.headers.push_back({std::move(name), std::string(field.value())});
  }
  request.body = message.body();
  return request;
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
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.header_limit(header_limit);
      parser.body_limit(body_limit);
      stream.expires_after(request_read_timeout);
      auto [read_ec, read] = co_await http::async_read(stream, buffer, parser, use_tuple);
      if (read_ec) co_return;
      stream.expires_never();
      http::request<http::string_body> message = parser.release();
      FakeRequest request = to_fake_request(message);

      FakeReply reply;
      if (request.path == "/relay" && beast::websocket::is_upgrade(message)) {
        co_await services_.relay_.serve(stream.release_socket(), std::move(request));
        co_return;
      } else if (request.path == "/relay") {
        reply = FakeReply::error_reply(426, "The relay answers WebSocket upgrades only.");
      } else {
        reply = service_for(request.path).handle(request);
      }

      if (reply.delay.count() > 0) {
        net::steady_timer delay(stream.get_executor(), reply.delay);
        co_await delay.async_wait(use_tuple);
      }
      if (reply.hang_up) {
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        co_return;
      }
      http::response<http::string_body> answer{static_cast<http::status>(reply.status), message.version()};
      for (const auto& header : reply.headers) answer.insert(header.name, header.value);
      answer.body() = std::move(reply.body);
      answer.keep_alive(message.keep_alive());
      answer.prepare_payload();
      auto [write_ec, written] = co_await http::async_write(stream, answer, use_tuple);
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
  tcp::acceptor acceptor(*io_, tcp::endpoint(net::ip::address_v4::loopback(), options.port));
  port_ = acceptor.local_endpoint().port();
  spawn_reported(io_->get_executor(), router_->accept_connections(std::move(acceptor)), "listener");
  thread_ = std::thread([this] { io_->run(); });
}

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
