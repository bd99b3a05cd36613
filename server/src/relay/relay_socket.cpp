/*
 * Carries one client WebSocket connection over either a plain or a TLS stream, behind a single
 * interface. A caller runs connect first, then handshake, and only after that reads and writes
 * messages. One timer, started by connect, spans everything up to the accepted upgrade, and both
 * steps pass their result through the same translation so that a run-out shows as a time-out.
 * Whole messages are exchanged from then on, until close tears the socket down and pending
 * operations fail.
 */
#include "relay/relay_socket.hpp"

#include "lib/http/tls_context.hpp"
#include "lib/runtime/background_task.hpp"
#include "lib/runtime/program_clock.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <memory>

namespace vt {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

constexpr auto use_tuple = net::as_tuple(net::use_awaitable);
constexpr std::size_t max_message = 16'777'216;
constexpr std::size_t io_buffer = 131'072;

using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

}  // namespace

// Instances have to be owned by a shared_ptr before connect is called: the limit's handler takes a
// weak_ptr to the object, which would be empty otherwise, and the limit would then never close
// anything.
template <typename Stream>
class RelaySocketOf final : public RelaySocket, public std::enable_shared_from_this<RelaySocketOf<Stream>> {
 public:
  template <typename... Args>
  explicit RelaySocketOf(const net::any_io_executor& executor, Args&&... args)
      : ws_(executor, std::forward<Args>(args)...), limit_(executor) {}

  net::awaitable<boost::system::error_code> connect(const tcp::resolver::results_type& endpoints,
                                                    std::chrono::steady_clock::duration limit,
                                                    const std::string& host) override {
    start_limit(limit);
    auto& lowest = beast::get_lowest_layer(ws_);
    auto [connect_ec, endpoint] = co_await lowest.async_connect(endpoints, use_tuple);
    if (connect_ec) co_return past_limit(connect_ec);
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      // The peer has to be set before the handshake starts. Its failure is returned directly,
      // since no socket operation took part that the limit could have ended.
      if (auto peer = set_tls_peer(ws_.next_layer().native_handle(), host); !peer) co_return peer.error();
      auto [tls_ec] = co_await ws_.next_layer().async_handshake(net::ssl::stream_base::client, use_tuple);
      co_return past_limit(tls_ec);
    } else {
      (void)host;
      co_return boost::system::error_code();
    }
  }

  net::awaitable<boost::system::error_code> handshake(Answer& answer, const std::string& host_header,
                                                      const std::string& target,
                                                      const Headers& headers) override {
    // Messages of up to 16 MiB (16 * 1024 * 1024 bytes) are accepted; a longer one makes the read
    // fail with an error.
    ws_.read_message_max(max_message);
    ws_.write_buffer_bytes(io_buffer);
    // Each outgoing message leaves as one frame, whatever its size.
    ws_.auto_fragment(false);
    // The decorator is stored in the stream and called when the upgrade request is built, so it
    // holds its own copy of the headers.
    ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
      for (const auto& [name, value] : headers) request.insert(name, value);
    }));
    // Beast's WebSocket handshake does not take a cancellation: a stop closes the socket instead.
    interrupt_on_stop(co_await net::this_coro::cancellation_state,
                      [this] { beast::get_lowest_layer(ws_).close(); });
    auto [ec] = co_await ws_.async_handshake(answer, host_header, target, past_cancellation());
    if (!ec) {
      linked_ = true;  // a run-out already on its way must not close the link
      limit_.cancel();
    }
    co_return past_limit(ec);
  }

  net::awaitable<std::pair<boost::system::error_code, bool>> read(beast::flat_buffer& buffer) override {
    auto [ec, n] = co_await ws_.async_read(buffer, use_tuple);
    // The text flag is false on every error, so a caller may test it before the error code.
    co_return std::pair{ec, !ec && ws_.got_text()};
  }

  net::awaitable<boost::system::error_code> write_text(std::string_view text) override {
    ws_.text(true);
    auto [ec, n] = co_await ws_.async_write(net::buffer(text.data(), text.size()), use_tuple);
    co_return ec;
  }

  void on_control(std::function<void(Control)> callback) override {
    // Beast calls this from within a read, so control frames are reported only while a read is
    // under way.
    ws_.control_callback([callback = std::move(callback)](websocket::frame_type kind, beast::string_view) {
      switch (kind) {
        case websocket::frame_type::ping:
          callback(Control::ping);
          break;
        case websocket::frame_type::pong:
          callback(Control::pong);
          break;
        case websocket::frame_type::close:
          callback(Control::close);
          break;
      }
    });
  }

  tcp::socket& tcp() override { return beast::get_lowest_layer(ws_).socket(); }

  void close() override {
    beast::error_code ignored;
    // A failed shutdown, as on a socket that never connected, is ignored because the close follows
    // anyway. No WebSocket close frame is sent first.
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).close();
  }

 private:
  // The limit of connect, TLS and handshake together reads the program's clock: when it runs out
  // the socket is closed, which ends whichever of them is under way.
  void start_limit(std::chrono::steady_clock::duration limit) {
    // The time is shared, not given to each step: with a limit of 30 s, a connect of 10 s and a
    // TLS handshake of 5 s leave 15 s for the upgrade.
    limit_.expires_after(limit);
    // The weak pointer keeps a waiting timer from prolonging the socket's life.
    limit_.async_wait([weak = this->weak_from_this()](boost::system::error_code ec) {
      if (ec) return;
      if (auto self = weak.lock(); self && !self->linked_) {
        self->timed_out_ = true;
        beast::error_code ignored;
        beast::get_lowest_layer(self->ws_).socket().close(ignored);
      }
    });
  }

  // What a step that the limit ended reports: a time-out, not the close that ended it.
  boost::system::error_code past_limit(boost::system::error_code ec) const {
    // A step that succeeded just as the limit ran out still reports success; the next one then
    // fails on the closed socket and reports the time-out.
    if (ec && timed_out_) return beast::error::timeout;
    return ec;
  }

  websocket::stream<Stream> ws_;
  ProgramTimer limit_;      // on the socket's executor, as the link's steps are
  bool timed_out_ = false;  // set and read on that executor only
  bool linked_ = false;     // the same
};

// The two kinds of stream the link uses, built here and nowhere else.
template class RelaySocketOf<PlainStream>;
template class RelaySocketOf<TlsStream>;

std::shared_ptr<RelaySocket> make_plain_relay_socket(const net::any_io_executor& executor) {
  return std::make_shared<RelaySocketOf<PlainStream>>(executor);
}

std::shared_ptr<RelaySocket> make_tls_relay_socket(const net::any_io_executor& executor,
                                                   net::ssl::context& tls) {
  return std::make_shared<RelaySocketOf<TlsStream>>(executor, tls);
}

}  // namespace vt
