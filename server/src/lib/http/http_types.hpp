#pragma once
#include "lib/json/json_read.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/container/small_vector.hpp>

#include <functional>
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
// Headers that many answers share, with their text as an answer's head carries it, made once.
struct HeaderSet {
  Headers headers;
  std::string lines;  // "name: value\r\n" for each header that may be written
};

// A request's headers: browsers send about a dozen, kept in place without an allocation.
using RequestHeaders = boost::container::small_vector<Header, 12>;

// A route's path parameters by name. A route has one or two, so a short list kept in place
// serves better than a tree.
class PathParams {
 public:
  // Throws std::out_of_range when there is none of that name, as a map's at() does.
  const std::string& at(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != nullptr; }
  // Keeps the first value given for a name.
  void emplace(std::string name, std::string value);
  void clear() { entries_.clear(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  const std::string* find(std::string_view name) const;

  boost::container::small_vector<std::pair<std::string, std::string>, 2> entries_;
};

// The server's own parsed request (its I/O layer's form stays in that layer).
struct RawRequest;

struct Request {
  std::string method;
  std::string path;   // raw, not percent-decoded
  std::string query;  // raw, without '?'
  RequestHeaders headers;
  std::string body;
  bool body_too_large = false;
  boost::asio::ip::address peer;
  PathParams params;                // percent-decoded
  std::shared_ptr<RawRequest> raw;  // for a WebSocket upgrade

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
  // Headers the layers add after the handler's own: fixed sets shared by every answer, so they
  // are pointed at rather than copied.
  const HeaderSet* layer_headers = nullptr;
  std::string body;
  // When set, sent instead of `body` without a copy: bytes that many answers share, kept alive
  // by whoever owns them (a package's file points into the package).
  std::shared_ptr<const std::string_view> shared_body;
  // Event streams: the server writes the head (status and headers), then runs this with the
  // socket. WebSocket upgrades: set `upgrade` instead; it writes its own 101 answer.
  std::function<boost::asio::awaitable<void>(Handoff)> stream;
  std::function<boost::asio::awaitable<void>(Handoff)> upgrade;

  void set_header(std::string_view name, std::string_view value);  // replaces same-named headers
  // Looks in `headers`, then in `layer_headers`.
  std::optional<std::string_view> header(std::string_view name) const;
  // `headers` followed by `layer_headers`, for answers written by someone else than the server.
  Headers all_headers() const;
};

Response json_response(const json& value, unsigned status = 200);
Response text_response(unsigned status, std::string_view text);
Response empty_response(unsigned status);

// Percent-decoding that refuses malformed escapes; the result may still be any bytes.
std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space);

using Handler = std::function<boost::asio::awaitable<Response>(Request&)>;

}  // namespace vt
