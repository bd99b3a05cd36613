#include "http/http_server.hpp"

#include "http/answer_head.hpp"
#include "http/cookieless_connections.hpp"
#include "http/timed_socket.hpp"
#include "lib/base/text.hpp"
#include "lib/log/log.hpp"
#include "lib/runtime/background_task.hpp"
#include "lib/runtime/program_clock.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <array>
#include <memory>
#include <optional>
#include <utility>

namespace vt {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

constexpr auto use_tuple = net::as_tuple(net::use_awaitable);
constexpr std::chrono::seconds write_timeout{60};

// What is wrong with a request the parser refused, in a few words for its sender; nothing for a
// connection that ended or went quiet, which is past answering.
std::optional<std::string_view> refusal_reason(const beast::error_code& ec) {
  using http::error;
  if (ec.category() != http::make_error_code(error::bad_method).category()) return std::nullopt;
  const auto is = [&ec](error e) { return ec == http::make_error_code(e); };
  if (is(error::end_of_stream) || is(error::partial_message) || is(error::short_read) ||
      is(error::need_more) || is(error::need_buffer) || is(error::stale_parser))
    return std::nullopt;
  if (is(error::header_limit) || is(error::buffer_overflow)) return "The request head is too large.";
  if (is(error::bad_method)) return "The request method is not valid.";
  if (is(error::bad_target)) return "The request target is not valid.";
  if (is(error::bad_version)) return "The HTTP version is not valid.";
  if (is(error::bad_field) || is(error::bad_value) || is(error::bad_obs_fold) || is(error::bad_line_ending))
    return "A request header is not valid.";
  if (is(error::bad_content_length) || is(error::multiple_content_length) || is(error::bad_transfer_encoding))
    return "The request's length is not clear.";
  if (is(error::bad_chunk) || is(error::bad_chunk_extension))
    return "The request body is not validly chunked.";
  return "The request could not be read.";
}

// Framing the parser lets pass but that another reader could take differently (RFC 9112,
// section 6): a transfer coding that does not end in chunked, or one next to a length. Either
// would let the body be read as a request of its own.
std::optional<std::string_view> framing_refusal(const http::request<http::string_body>& head) {
  std::string codings;
  bool has_coding = false;
  for (const auto& field : head) {
    if (field.name() != http::field::transfer_encoding) continue;
    has_coding = true;
    codings += ',';
    codings += lower_ascii(field.value());
  }
  if (!has_coding) return std::nullopt;
  if (head.find(http::field::content_length) != head.end())
    return "A request may not carry both Transfer-Encoding and Content-Length.";
  std::string_view last = codings;
  last.remove_prefix(last.rfind(',') + 1);
  while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) last.remove_prefix(1);
  while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) last.remove_suffix(1);
  if (last != "chunked") return "The request's transfer coding is not supported.";
  return std::nullopt;
}

bool expects_continue(const Request& request) {
  const auto expect = request.header("expect");
  return expect && lower_ascii(*expect) == "100-continue";
}

// The head and then the answer's own body, or the shared one it points at (which `response`
// keeps alive), in one gathered write. `head` is the connection's, reused from answer to answer.
net::awaitable<beast::error_code> write_answer(TimedSocket& stream, std::string& head,
                                               const Response& response, unsigned version, bool keep_alive) {
  const std::string_view body =
      response.shared_body ? *response.shared_body : std::string_view(response.body);
  write_answer_head(head, response.status, response.headers, version, keep_alive, body.size(),
                    response.layer_headers);
  const std::array<net::const_buffer, 2> pieces{net::buffer(head), net::buffer(body.data(), body.size())};
  stream.expires_after(write_timeout);
  auto [ec, n] = co_await net::async_write(stream.socket(), pieces, use_tuple);
  co_return ec;
}

// Ends that are part of normal life are not worth a warning.
bool is_quiet_end(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == net::error::eof || ec == net::error::connection_reset ||
         ec == net::error::operation_aborted || ec == net::error::broken_pipe;
}

// Closing with unread bytes pending makes the kernel reset the connection, and the client
// may lose the answer it was sent; so a refused body is read and dropped for a short while.
net::awaitable<void> drain_briefly(TimedSocket& stream) {
  constexpr std::size_t drain_limit = 8 * 1024 * 1024;
  std::array<char, 16 * 1024> sink;
  std::size_t drained = 0;
  stream.expires_after(std::chrono::seconds(2));
  while (drained < drain_limit) {
    auto [ec, n] = co_await stream.socket().async_read_some(net::buffer(sink), use_tuple);
    if (ec) break;
    drained += n;
  }
}

// Answers a request that cannot be read and ends the connection: what follows on it could
// not be told apart from the refused request's rest.
net::awaitable<void> refuse_and_close(TimedSocket& stream, std::string& head, std::string_view reason) {
  const auto write_ec = co_await write_answer(stream, head, unreadable_request(reason), 11, false);
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  if (!write_ec) co_await drain_briefly(stream);
}

// `cookieless`: the connection's place among those that have not shown the access cookie yet,
// where it is closed when too many newer ones come.
net::awaitable<void> serve_connection(std::unique_ptr<TimedSocket> owned_stream,
                                      CookielessConnections::Place cookieless,
                                      std::shared_ptr<const Site> site) {
  TimedSocket& stream = *owned_stream;
  beast::error_code peer_ec;
  const auto peer = stream.socket().remote_endpoint(peer_ec);
  if (peer_ec) co_return;
  // A connection that sends nothing at all goes soon; one that has begun its request has the
  // time any request head has.
  stream.expires_after(first_request_timeout);
  auto [wait_ec] = co_await stream.socket().async_wait(tcp::socket::wait_read, use_tuple);
  if (wait_ec) co_return;
  beast::flat_buffer buffer;
  std::string answer_head;
  for (;;) {
    // A fresh parser per request, with its limits set before anything is read.
    http::request_parser<http::string_body> parser;
    parser.header_limit(request_header_limit);
    parser.body_limit(request_body_limit);
    stream.expires_after(header_read_timeout);
    auto [ec, _] = co_await http::async_read_header(stream.socket(), buffer, parser, use_tuple);
    // A declared length over the limit is refused as soon as the head is complete.
    // (Its fields are in place by then, though the parser does not count the head as done.)
    const bool declared_too_large = ec == http::error::body_limit;
    if (ec && !declared_too_large) {
      if (!is_quiet_end(ec)) log::debug(log::server, "request head not read", {{"error", ec.message()}});
      if (const auto reason = refusal_reason(ec)) co_await refuse_and_close(stream, answer_head, *reason);
      co_return;
    }
    if (const auto reason = framing_refusal(parser.get())) {
      co_await refuse_and_close(stream, answer_head, *reason);
      co_return;
    }
    Request request = to_request(parser.get(), peer);
    if (cookieless.held() && has_app_cookie(request, site->local->session_token)) cookieless.leave();
    bool body_unread = false;
    if (declared_too_large) {
      request.body_too_large = body_unread = true;
    } else if (!parser.is_done()) {
      if (!admits_body(*site, request)) {
        body_unread = true;
      } else {
        if (expects_continue(request)) {
          http::response<http::empty_body> go_on{http::status::continue_, parser.get().version()};
          auto [write_ec, n] = co_await http::async_write(stream.socket(), go_on, use_tuple);
          if (write_ec) co_return;
        }
        stream.expires_after(header_read_timeout);
        auto [body_ec, m] = co_await http::async_read(stream.socket(), buffer, parser, use_tuple);
        if (body_ec == http::error::body_limit) {
          request.body_too_large = body_unread = true;
        } else if (body_ec) {
          if (const auto reason = refusal_reason(body_ec))
            co_await refuse_and_close(stream, answer_head, *reason);
          co_return;
        } else {
          request.body = std::move(parser.get().body());
        }
      }
    }
    stream.expires_never();
    const unsigned version = parser.get().version();
    const bool keep_alive = parser.get().keep_alive() && !body_unread;
    Response response = co_await serve_request(*site, request);

    if (response.upgrade && !body_unread) {
      cookieless.leave();  // the socket is the handler's from here on
      auto raw = std::make_shared<RawRequest>(RawRequest{parser.release()});
      const auto pending = buffer.data();
      Handoff handoff{stream.release(), std::string(static_cast<const char*>(pending.data()), pending.size()),
                      std::move(raw), response.all_headers()};
      co_await response.upgrade(std::move(handoff));
      co_return;
    }
    if (response.stream) {
      http::response<http::empty_body> head{static_cast<http::status>(response.status), version};
      for (const auto& h : response.all_headers()) head.insert(h.name, h.value);
      head.keep_alive(false);
      http::response_serializer<http::empty_body> serializer{head};
      stream.expires_after(write_timeout);
      auto [head_ec, n] = co_await http::async_write_header(stream.socket(), serializer, use_tuple);
      if (head_ec) co_return;
      stream.expires_never();
      cookieless.leave();
      Handoff handoff{stream.release(), {}, nullptr, {}};
      co_await response.stream(std::move(handoff));
      co_return;
    }

    const auto write_ec = co_await write_answer(stream, answer_head, response, version, keep_alive);
    if (write_ec || !keep_alive) {
      beast::error_code ignored;
      stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
      if (!write_ec && body_unread) co_await drain_briefly(stream);
      co_return;
    }
  }
}

}  // namespace

Request to_request(const http::request<http::string_body>& message, const tcp::endpoint& peer) {
  Request request;
  request.method = std::string(message.method_string());
  const std::string_view target = message.target();
  const auto question = target.find('?');
  request.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));
  request.headers.reserve(static_cast<std::size_t>(std::distance(message.begin(), message.end())));
  for (const auto& field : message)
    request.headers.push_back({lower_ascii(field.name_string()), std::string(field.value())});
  request.peer = peer.address();
  return request;
}

net::awaitable<void> run_server(tcp::acceptor listener, std::shared_ptr<const Site> site,
                                ConnectionPlace place) {
  const auto executor = co_await net::this_coro::executor;
  if (!place) place = [executor] { return net::any_io_executor(net::make_strand(executor)); };
  bool failing = false;  // logged once when accepting starts failing and once when it recovers
  const auto cookieless = CookielessConnections::create(cookieless_connection_cap);
  for (;;) {
    auto [ec, socket] = co_await listener.async_accept(place(), use_tuple);
    if (ec == net::error::operation_aborted || ec == net::error::bad_descriptor) {
      log::error(log::server, "local host stopped", {{"error", ec.message()}});
      co_return;
    }
    if (ec) {
      // Running out of descriptors is passing; serving must go on once some are freed.
      if (!std::exchange(failing, true))
        log::warn(log::server, "could not accept a connection", {{"error", ec.message()}});
      ProgramTimer pause(executor, std::chrono::milliseconds(100));
      co_await pause.async_wait(use_tuple);
      continue;
    }
    if (std::exchange(failing, false)) log::warn(log::server, "accepting connections again");
    const auto strand = socket.get_executor();
    // Nobody stops a connection: it ends with its socket (closed by the peer or by its limits).
    auto stream = std::make_unique<TimedSocket>(std::move(socket));
    // Entered here, in the order of accepting, so that the oldest is the one that waited longest.
    auto place = cookieless->enter(stream->closer());
    start_task(strand, "connection", serve_connection(std::move(stream), std::move(place), site));
  }
}

}  // namespace vt
