#pragma once
#include "http/layers.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace vt {

// The server's own form of a request, kept for handlers that take the connection over.
struct RawRequest {
  boost::beast::http::request<boost::beast::http::string_body> message;
};

// The most a request head may hold, request line and headers together.
inline constexpr std::uint32_t request_header_limit = 16 * 1024;

// The handlers' form of a parsed request head: the target split into path and query, header
// names in lower case, the peer's address.
Request to_request(const boost::beast::http::request<boost::beast::http::string_body>& message,
                   const boost::asio::ip::tcp::endpoint& peer);

// A connection that sends no complete request head in this time is closed.
inline constexpr std::chrono::seconds header_read_timeout{60};
// A new connection that sends nothing in this time is closed: the page sends its request as soon
// as it has connected, and a connection that sends nothing must not hold its descriptor for long.
inline constexpr std::chrono::seconds first_request_timeout{5};
// The most connections kept open that have not yet shown the access cookie (the oldest goes
// first). The page needs few of them: its launch visit and a browser's connections opened ahead
// of use; every request of the page carries the cookie.
inline constexpr std::size_t cookieless_connection_cap = 32;

// Where a new connection is served: an executor that orders its work (a strand, or a context run
// by one thread).
using ConnectionPlace = std::function<boost::asio::any_io_executor()>;

// Serves HTTP/1.1 on the listener until it is closed; each connection is its own task, at the
// place `place` gives (by default a strand of the listener's context).
boost::asio::awaitable<void> run_server(boost::asio::ip::tcp::acceptor listener,
                                        std::shared_ptr<const Site> site, ConnectionPlace place = {});

}  // namespace vt
