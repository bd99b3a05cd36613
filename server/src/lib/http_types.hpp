#pragma once
#include "lib/json_read.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

// Header names are kept in lower case; repeated headers stay separate entries, in order.
struct Header {
  std::string name;
  std::string value;
};
using Headers = std::vector<Header>;

// The server's own parsed request (its I/O layer's form stays in that layer).
struct RawRequest;

struct Request {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // raw, not percent-decoded
  std::string query;   // raw, without '?'
  Headers headers;
  std::string body;
  bool body_too_large = false;
  boost::asio::ip::address peer;
  std::map<std::string, std::string, std::less<>> params;  // path parameters, percent-decoded
  std::shared_ptr<RawRequest> raw;                          // for a WebSocket upgrade

  // The first header of that (lower-case) name.
  std::optional<std::string_view> header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
  // The query's value of `name`, percent-decoded ('+' as space); nothing when absent.
  std::optional<std::string> query_value(std::string_view name) const;
};

// A connection handed over after the layers ran: the stream answers the request itself.
struct Handoff {
  boost::asio::ip::tcp::socket socket;
  std::string buffered;  // bytes read past the request head
  std::shared_ptr<RawRequest> raw;
  Headers headers;  // the answer's headers as the layers left them
};

struct Response {
  unsigned status = 200;
  Headers headers;
  std::string body;
  // When set, sent instead of `body` without a copy: files that many answers share.
  std::shared_ptr<const std::string> shared_body;
  // Event streams: the server writes the head (status and headers), then runs this with the
  // socket. WebSocket upgrades: set `upgrade` instead; it writes its own 101 answer.
  std::function<boost::asio::awaitable<void>(Handoff)> stream;
  std::function<boost::asio::awaitable<void>(Handoff)> upgrade;

  void set_header(std::string_view name, std::string_view value);  // replaces same-named headers
  std::optional<std::string_view> header(std::string_view name) const;
};

Response json_response(const json& value, unsigned status = 200);
Response text_response(unsigned status, std::string_view text);
Response empty_response(unsigned status);

// Percent-decoding that refuses malformed escapes; the result may still be any bytes.
std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space);

using Handler = std::function<boost::asio::awaitable<Response>(Request&)>;

}  // namespace vt
