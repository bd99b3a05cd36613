#pragma once
// The socket under the studio session's WebSocket. Beast writes its handshake answer itself and
// always names its own software in a Server header; no answer of the local host does that, so
// until the handshake is over each head written here leaves that line out.
#include "lib/base/text.hpp"

#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace vt {

class PageLayer : public boost::asio::ip::tcp::socket {
 public:
  using Socket = boost::asio::ip::tcp::socket;

  explicit PageLayer(Socket socket) : Socket(std::move(socket)) {}

  // The handshake is done: from here on bytes go out as they are.
  void handshake_written() { in_handshake_ = false; }

  template <typename ConstBuffers, typename Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    if (!in_handshake_) return Socket::async_write_some(buffers, std::forward<Token>(token));
    auto head = std::make_shared<std::string>(boost::beast::buffers_to_string(buffers));
    const std::size_t taken = head->size();
    drop_server_line(*head);
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        HeadWrite{*this, std::move(head), taken}, token, *this);
  }

 private:
  // Writes the head without its Server line in full, answering for every byte it was given.
  struct HeadWrite {
    Socket& socket;
    std::shared_ptr<std::string> head;
    std::size_t taken;
    bool started = false;

    template <typename Self>
    void operator()(Self& self, boost::system::error_code ec = {}, std::size_t = 0) {
      if (!started) {
        started = true;
        boost::asio::async_write(socket, boost::asio::buffer(*head), std::move(self));
        return;
      }
      self.complete(ec, ec ? 0 : taken);
    }
  };

  static void drop_server_line(std::string& head) {
    const auto end = head.find("\r\n\r\n");
    for (std::size_t line = head.find("\r\n"); line != std::string::npos && line < end;
         line = head.find("\r\n", line + 2)) {
      constexpr std::string_view name = "server:";
      if (head.size() - (line + 2) < name.size()) break;
      if (!equals_ignoring_ascii_case(std::string_view(head).substr(line + 2, name.size()), name)) continue;
      const auto next = head.find("\r\n", line + 2);
      head.erase(line, next - line);
      return;
    }
  }

  bool in_handshake_ = true;  // used from the connection's own strand only
};

// Closing goes to the plain socket's own steps.
inline void teardown(boost::beast::role_type role, PageLayer& layer, boost::beast::error_code& ec) {
  boost::beast::websocket::teardown(role, static_cast<PageLayer::Socket&>(layer), ec);
}

template <typename TeardownHandler>
void async_teardown(boost::beast::role_type role, PageLayer& layer, TeardownHandler&& handler) {
  boost::beast::websocket::async_teardown(role, static_cast<PageLayer::Socket&>(layer),
                                          std::forward<TeardownHandler>(handler));
}

}  // namespace vt
