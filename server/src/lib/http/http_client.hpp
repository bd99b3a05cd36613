#pragma once
#include "lib/http/http_client_options.hpp"
#include "lib/http/http_types.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>
#include <boost/url/url.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace vt {

// Failures of the client itself; transport failures (name resolution, connection, TLS,
// malformed replies) come through as the system's, Asio's, OpenSSL's or Beast's own codes.
enum class HttpClientError {
  invalid_url = 1,     // not an http or https address with a host
  invalid_header,      // a request header name or value that could smuggle another header
  invalid_method,      // a method that is not an HTTP token
  timed_out,           // the client's time limit or a piece's limit ran out
  body_too_large,      // the reply body is over the client's body limit
  too_many_redirects,  // more redirects than a client follows (a loop among them)
  insecure_redirect,   // a redirect from https to plain http
  invalid_redirect,    // a redirect whose location is not an address
};

const boost::system::error_category& http_client_category() noexcept;

inline boost::system::error_code make_error_code(HttpClientError error) noexcept {
  return {static_cast<int>(error), http_client_category()};
}

struct HttpClientRequest {
  std::string method = "GET";
  boost::urls::url url;  // http or https; the fragment is not sent
  Headers headers;       // sent after host (and content-length); names are case-insensitive
  // Not copied: it must stay alive until the call is over, so that the owner of a body that
  // holds a secret can wipe it.
  std::string_view body;
  std::optional<std::uint64_t> range_start;  // sends "range: bytes=<n>-"
};

// A whole reply: status, headers (names in lower case, in order) and body.
struct HttpClientReply {
  unsigned status = 0;
  Headers headers;
  std::string body;

  std::optional<std::string_view> header(std::string_view name) const;
};

namespace http_client_detail {
struct Connection;
}

// A reply whose status and headers have arrived; its body is read with read_body or piece by
// piece with read_piece, one call at a time. Dropping it closes the connection.
class HttpReplyStream {
 public:
  HttpReplyStream() = default;
  explicit HttpReplyStream(std::shared_ptr<http_client_detail::Connection> connection);
  HttpReplyStream(HttpReplyStream&&) noexcept = default;
  HttpReplyStream& operator=(HttpReplyStream&&) noexcept;
  ~HttpReplyStream();

  unsigned status() const;
  const Headers& headers() const;
  std::optional<std::string_view> header(std::string_view name) const;
  std::optional<std::uint64_t> content_length() const;  // as declared

  // The whole (remaining) body, at most the client's body_limit bytes: a declared length or a
  // body over it is body_too_large, never a cut. The client's total limit applies.
  boost::asio::awaitable<boost::system::result<std::string>> read_body();

  // The next piece of the body into `into` (not empty): its length, or 0 at the end of the
  // body. timed_out when no byte of the body came within `limit` (or the total limit).
  boost::asio::awaitable<boost::system::result<std::size_t>> read_piece(std::span<char> into,
                                                                        std::chrono::milliseconds limit);

 private:
  std::shared_ptr<http_client_detail::Connection> connection_;
};

// An outgoing HTTP/1.1 client: one fresh connection per request, plain http or https
// (TLS 1.2/1.3 verified against the built-in roots, SNI, host name checked), time limits from
// its options, redirects followed only when its options say so (else a 3xx is just a reply).
// Cheap to build and copy. Every failure is an error code; nothing throws.
class HttpClient {
 public:
  // Fails when the TLS set-up cannot be had.
  static boost::system::result<HttpClient> create(const HttpClientOptions& options);

  const HttpClientOptions& options() const { return options_; }

  // Sends the request and reads the whole reply, body included (see read_body).
  boost::asio::awaitable<boost::system::result<HttpClientReply>> send(const HttpClientRequest& request) const;

  // Sends the request and waits for the reply's status and headers. The total limit, when the
  // client has one, runs from here to the end of the body, over every redirect followed;
  // `head_limit` bounds the wait for each head of a client that only has a connect limit.
  boost::asio::awaitable<boost::system::result<HttpReplyStream>> open(
      const HttpClientRequest& request,
      std::optional<std::chrono::milliseconds> head_limit = std::nullopt) const;

 private:
  HttpClient(const HttpClientOptions& options, std::shared_ptr<boost::asio::ssl::context> tls)
      : options_(options), tls_(std::move(tls)) {}

  HttpClientOptions options_;
  std::shared_ptr<boost::asio::ssl::context> tls_;
};

// Whether `value` may go into a request header: no control characters other than tab.
bool is_safe_header_value(std::string_view value);

}  // namespace vt

template <>
struct boost::system::is_error_code_enum<vt::HttpClientError> : std::true_type {};
