#pragma once
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vt {

// The link's WebSocket connection to the relay, plain or over TLS. The WebSocket stack is built in
// relay_socket.cpp alone, once for each kind of stream; the link's logic sees only this.
class RelaySocket {
 public:
  using Answer = boost::beast::http::response<boost::beast::http::string_body>;
  using Headers = std::vector<std::pair<std::string, std::string>>;
  enum class Control { ping, pong, close };

  virtual ~RelaySocket() = default;

  // TCP to one of `endpoints`, then TLS naming `host` where the socket has TLS. The time limit
  // runs on through handshake(), which ends it.
  virtual boost::asio::awaitable<boost::system::error_code> connect(
      const boost::asio::ip::tcp::resolver::results_type& endpoints,
      std::chrono::steady_clock::duration limit, const std::string& host) = 0;
  // The WebSocket handshake with `headers` added; `answer` holds the relay's answer, a refusal's
  // too (the error is then upgrade_declined). A stop of the calling task closes the socket.
  virtual boost::asio::awaitable<boost::system::error_code> handshake(Answer& answer,
                                                                      const std::string& host_header,
                                                                      const std::string& target,
                                                                      const Headers& headers) = 0;
  // One whole message into `buffer`; whether it is text.
  virtual boost::asio::awaitable<std::pair<boost::system::error_code, bool>> read(
      boost::beast::flat_buffer& buffer) = 0;
  virtual boost::asio::awaitable<boost::system::error_code> write_text(std::string_view text) = 0;
  // Called for every control frame the WebSocket layer answers by itself (ping, pong, close).
  virtual void on_control(std::function<void(Control)> callback) = 0;
  virtual boost::asio::ip::tcp::socket& tcp() = 0;
  // Shuts both directions down and closes; the reads and writes under way end with an error.
  virtual void close() = 0;
};

std::shared_ptr<RelaySocket> make_plain_relay_socket(const boost::asio::any_io_executor& executor);
std::shared_ptr<RelaySocket> make_tls_relay_socket(const boost::asio::any_io_executor& executor,
                                                   boost::asio::ssl::context& tls);

}  // namespace vt
