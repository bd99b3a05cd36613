/*
 * Sends HTTP/1.1 requests over plain or TLS sockets and hands back the reply whole or piece by
 * piece. HttpClient::open checks the request, makes a new Connection for the hop, runs its open on
 * the connection's strand and loops while redirects are followed; send adds read_body on top. The
 * Connection holds the parser and read buffer that the head and the body share, so its open must
 * succeed before a body is read. Time limits work through a watchdog that closes the socket: the
 * pending operation then ends, and fail() reports timed_out.
 */
#include "lib/http/http_client.hpp"

#include "lib/base/secret.hpp"
#include "lib/base/text.hpp"
#include "lib/http/tls_context.hpp"
#include "lib/runtime/program_clock.hpp"
#include "lib/runtime/strand_hop.hpp"

#include <sodium.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace vt {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = ProgramClock;
using Deadline = std::optional<Clock::time_point>;

namespace {

// Awaited operations yield their error code as the first tuple element instead of throwing, so
// each result has to be checked by hand.
constexpr auto use_tuple = net::as_tuple(net::use_awaitable);
constexpr std::uint32_t header_limit = 32 * 1024;
constexpr std::size_t read_piece_size = 16 * 1024;
// Beast's own ceiling for one read of the socket.
constexpr std::size_t max_body_read = 64 * 1024;
constexpr int max_redirects = 10;

class HttpClientCategory final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "vantorelle.http_client"; }
  std::string message(int value) const override {
    switch (static_cast<HttpClientError>(value)) {
      case HttpClientError::invalid_url:
        return "the address is not an http or https address";
      case HttpClientError::invalid_header:
        return "a request header is not allowed";
      case HttpClientError::invalid_method:
        return "the request method is not allowed";
      case HttpClientError::timed_out:
        return "the request timed out";
      case HttpClientError::body_too_large:
        return "the reply body is larger than allowed";
      case HttpClientError::too_many_redirects:
        return "the reply redirects too many times";
      case HttpClientError::insecure_redirect:
        return "the reply redirects from https to http";
      case HttpClientError::invalid_redirect:
        return "the reply redirects to something that is not an address";
    }
    return "unknown HTTP client error";
  }
};

// Replies may carry secrets (a session token): the read buffer is wiped before it is freed.
template <typename T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    // n is the block's whole capacity, so bytes the parser has already consumed are wiped too, as
    // is the old block when the buffer grows.
    sodium_memzero(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <typename U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

using ReadBuffer = beast::basic_flat_buffer<WipingAllocator<char>>;

// An empty deadline means no limit, so the other one wins. Comparing the optionals directly would
// rank the empty one lowest and lose the real limit.
Deadline earliest(Deadline a, Deadline b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

Deadline after(std::optional<std::chrono::milliseconds> limit) {
  if (!limit) return std::nullopt;
  return Clock::now() + *limit;
}

// Appends without leaving an unwiped copy behind when the text has to move to a larger buffer.
void append_wiping(std::string& text, std::string_view piece) {
  if (text.capacity() - text.size() < piece.size()) {
    std::string larger;
    // Doubling keeps repeated appends cheap, and the sum covers a large piece: with 100 bytes full
    // and 300 to add, max(200, 400) reserves 400.
    larger.reserve(std::max(text.capacity() * 2, text.size() + piece.size()));
    larger.append(text);
    // Wiped while text still owns the old storage; after the swap `larger` frees it at the end of
    // the block.
    Secret::wipe(text);
    text.swap(larger);
  }
  text.append(piece);
}

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return std::isalnum(c) ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

// Only the wanted name is lowered, so stored names must already be in lower case, as
// Connection::open leaves them. The view points into `headers` and lives no longer than it.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name) {
  const std::string wanted = lower_ascii(name);
  for (const auto& header : headers)
    if (header.name == wanted) return std::string_view(header.value);
  return std::nullopt;
}

// Where a request goes, checked before anything is sent.
struct Target {
  bool https = false;
  std::string host;  // for the resolver and TLS: IPv6 without brackets
  std::string port;
  std::string host_header;  // as the address writes it
  std::string target;       // path and query
};

boost::system::result<Target> check_request(const HttpClientRequest& request) {
  const auto& url = request.url;
  Target target;
  if (url.scheme_id() == boost::urls::scheme::https) {
    target.https = true;
  } else if (url.scheme_id() != boost::urls::scheme::http) {
    return make_error_code(HttpClientError::invalid_url);
  }
  if (!url.has_authority() || url.encoded_host().empty())
    return make_error_code(HttpClientError::invalid_url);
  target.host = url.host_address();
  // The host comes percent-decoded, so "%0d" or "%00" can have become a raw byte by now. The
  // explicit length 3 is needed because the literal begins with a zero byte.
  if (target.host.find_first_of(std::string_view("\0\r\n", 3)) != std::string::npos)
    return make_error_code(HttpClientError::invalid_url);
  if (url.has_port() && !url.port().empty()) {
    // Read here: the parser does not refuse a port above 65535.
    const std::string_view text = url.port();
    unsigned number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size() || number == 0 || number > 65535)
      return make_error_code(HttpClientError::invalid_url);
    target.port = std::to_string(number);
  } else {
    target.port = target.https ? "443" : "80";
  }
  target.host_header = url.encoded_host_and_port();
  target.target = url.encoded_path().empty() ? "/" : std::string(url.encoded_path());
  if (url.has_query()) {
    target.target += '?';
    target.target += url.encoded_query();
  }

  if (!is_token(request.method)) return make_error_code(HttpClientError::invalid_method);
  for (const auto& header : request.headers) {
    if (!is_token(header.name) || !is_safe_header_value(header.value))
      return make_error_code(HttpClientError::invalid_header);
    // These frame the message: the client alone sets them, so a caller cannot split it.
    const std::string name = lower_ascii(header.name);
    if (name == "host" || name == "content-length" || name == "transfer-encoding")
      return make_error_code(HttpClientError::invalid_header);
  }
  return target;
}

bool is_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The request a redirect leads to, or why it may not be followed.
boost::system::result<HttpClientRequest> redirected(const HttpClientRequest& request, unsigned status,
                                                    std::string_view location) {
  const auto reference = boost::urls::parse_uri_reference(location);
  if (!reference) return make_error_code(HttpClientError::invalid_redirect);
  HttpClientRequest next;
  if (!boost::urls::resolve(request.url, *reference, next.url))
    return make_error_code(HttpClientError::invalid_redirect);
  next.url.remove_fragment();
  const auto scheme = next.url.scheme_id();
  if (scheme != boost::urls::scheme::http && scheme != boost::urls::scheme::https)
    return make_error_code(HttpClientError::invalid_redirect);
  if (request.url.scheme_id() == boost::urls::scheme::https && scheme != boost::urls::scheme::https)
    return make_error_code(HttpClientError::insecure_redirect);
  // As browsers do: 303 asks for a GET, and so do 301 and 302 after a POST; 307 and 308 repeat.
  const bool to_get = (status == 303 && request.method != "HEAD") ||
                      ((status == 301 || status == 302) && request.method == "POST");
  // A 303 after PUT becomes GET without a body, a 301 after PUT stays PUT with its body, and HEAD
  // stays HEAD.
  next.method = to_get ? "GET" : request.method;
  // Only the view is copied, so the first caller's body has to outlive the whole chain of
  // redirects.
  if (!to_get) next.body = request.body;
  next.range_start = request.range_start;
  // What the caller told one origin is not passed on to another.
  const bool same_origin = next.url.scheme_id() == request.url.scheme_id() &&
                           next.url.encoded_host_and_port() == request.url.encoded_host_and_port();
  if (same_origin) next.headers = request.headers;
  return next;
}

}  // namespace

namespace http_client_detail {

// One request's connection. Every operation on it, and its watchdog, runs on its strand.
struct Connection : std::enable_shared_from_this<Connection> {
  Connection(const net::any_io_executor& executor, const HttpClientOptions& options,
             std::shared_ptr<net::ssl::context> tls_context)
      : strand(net::make_strand(executor)),
        options(options),
        tls_context(std::move(tls_context)),
        resolver(strand),
        socket(strand),
        watchdog(strand) {
    parser.header_limit(header_limit);
    parser.body_limit(boost::none);  // read_body applies the client's own ceiling
  }

  // Members are built in the order they are declared, so the strand must stay ahead of resolver,
  // socket and watchdog, which take it as their executor.
  net::strand<net::any_io_executor> strand;
  const HttpClientOptions options;
  const std::shared_ptr<net::ssl::context> tls_context;
  tcp::resolver resolver;
  tcp::socket socket;
  // Empty for plain http. It refers to `socket`, so it is declared after it and destroyed before
  // it, and closing `socket` ends TLS operations as well.
  std::optional<net::ssl::stream<tcp::socket&>> tls;
  ProgramTimer watchdog;
  std::uint64_t phase = 0;  // bumped whenever the watchdog is re-armed, so a stale expiry does nothing
  bool timed_out = false;
  boost::system::error_code failure;  // once set, the connection takes no more reads
  Deadline total_deadline;
  ReadBuffer buffer;
  http::response_parser<http::buffer_body> parser;
  unsigned status = 0;
  Headers headers;

  void arm(Deadline deadline) {
    // cancel() cannot call back an expiry that is already queued with no error. Its handler then
    // sees another phase number and returns, instead of closing the socket under the next step.
    ++phase;
    watchdog.cancel();
    if (!deadline) return;
    watchdog.expires_at(*deadline);
    // The handler holds a reference, so the connection stays alive until the wait ends or is
    // cancelled.
    watchdog.async_wait([self = shared_from_this(), mine = phase](boost::system::error_code ec) {
      if (ec || self->phase != mine) return;
      self->timed_out = true;
      self->abort();
    });
  }

  // Needed after a step succeeds, or the watchdog would later close a connection that is idle
  // while the caller holds the stream.
  void disarm() {
    ++phase;
    watchdog.cancel();
  }

  // resolver.cancel() ends a lookup in progress; closing the socket ends a pending connect, read,
  // write or handshake.
  void abort() {
    resolver.cancel();
    boost::system::error_code ignored;
    socket.close(ignored);
  }

  // Records the first failure; an expired watchdog is what caused it when it fired.
  boost::system::error_code fail(boost::system::error_code ec) {
    // Callers pass an empty code only when timed_out is set, so `failure` is never left empty
    // here.
    if (timed_out) ec = HttpClientError::timed_out;
    if (!failure) failure = ec;
    disarm();
    abort();
    return failure;
  }

  template <typename Stream>
  net::awaitable<boost::system::error_code> exchange(Stream& stream,
                                                     http::request<http::span_body<const char>>& request,
                                                     bool head_only) {
    auto [write_error, written] = co_await http::async_write(stream, request, use_tuple);
    if (write_error) co_return write_error;
    // A HEAD reply can declare a content-length yet carries no body; without the skip the parser
    // would wait for one. It has to be set before the head is parsed.
    if (head_only) parser.skip(true);
    auto [read_error, read] = co_await http::async_read_header(stream, buffer, parser, use_tuple);
    co_return read_error;
  }

  template <typename Stream>
  net::awaitable<boost::system::result<std::size_t>> read_some_body(Stream& stream, std::span<char> into) {
    // Beast reads no more than the buffer's free room at a time (512 bytes at the least), and the
    // head leaves little of it: without room, a large body came in 512-byte pieces.
    if (const std::size_t room = std::min(into.size(), max_body_read); buffer.capacity() < room)
      buffer.reserve(room);
    // One read may take in only chunk framing and no body bytes. Returning 0 then would look like
    // the end of the body, so it reads on.
    for (;;) {
      parser.get().body().data = into.data();
      parser.get().body().size = into.size();
      auto [ec, consumed] = co_await http::async_read_some(stream, buffer, parser, use_tuple);
      if (ec == http::error::need_buffer) ec = {};
      if (ec) co_return ec;
      // size is now the room left: 16384 offered with 4384 left means 12000 bytes came.
      const std::size_t got = into.size() - parser.get().body().size;
      if (got > 0 || parser.is_done()) co_return got;
    }
  }

  net::awaitable<boost::system::result<void>> open(const HttpClientRequest& request, const Target& target,
                                                   std::optional<std::chrono::milliseconds> head_limit) {
    // A redirect's next hop keeps the deadline of the first.
    if (!total_deadline) total_deadline = after(options.total_timeout);
    // One limit covers name lookup, connecting and the TLS handshake together; it is not restarted
    // between them.
    arm(earliest(total_deadline, after(options.connect_timeout)));

    auto [resolve_error, endpoints] = co_await resolver.async_resolve(target.host, target.port, use_tuple);
    if (resolve_error) co_return fail(resolve_error);
    auto [connect_error, endpoint] = co_await net::async_connect(socket, endpoints, use_tuple);
    if (connect_error) co_return fail(connect_error);
    if (target.https) {
      tls.emplace(socket, *tls_context);
      // Must precede the handshake, which sends the host name and checks the certificate against
      // it.
      if (auto peer = set_tls_peer(tls->native_handle(), target.host); !peer) co_return fail(peer.error());
      auto [handshake_error] = co_await tls->async_handshake(net::ssl::stream_base::client, use_tuple);
      if (handshake_error) co_return fail(handshake_error);
    }
    // The watchdog may fire after the last step has succeeded but before this coroutine resumes.
    // The code is then empty although the socket is closed, so the flag is checked separately.
    if (timed_out) co_return fail({});

    // The connect limit ends here. With neither a total limit nor head_limit, the wait for the
    // head is unbounded.
    arm(earliest(total_deadline, after(head_limit)));
    http::request<http::span_body<const char>> message;
    message.version(11);
    message.method_string(request.method);
    message.target(target.target);
    message.set(http::field::host, target.host_header);
    for (const auto& header : request.headers) message.insert(header.name, header.value);
    // set replaces a range header from the caller; a range_start of 1000 sends "bytes=1000-".
    if (request.range_start)
      message.set(http::field::range, "bytes=" + std::to_string(*request.range_start) + "-");
    message.body() = {request.body.data(), request.body.size()};
    // Derives content-length from the body, so it must come after the body is assigned; a GET with
    // an empty body gets none.
    message.prepare_payload();

    const bool head_only = message.method() == http::verb::head;
    const auto ec =
        tls ? co_await exchange(*tls, message, head_only) : co_await exchange(socket, message, head_only);
    if (ec || timed_out) co_return fail(ec);
    disarm();

    const auto& head = parser.get();
    status = head.result_int();
    for (const auto& field : head)
      headers.push_back({lower_ascii(field.name_string()), std::string(field.value())});
    co_return boost::system::result<void>();
  }

  net::awaitable<boost::system::result<std::size_t>> read_piece(std::span<char> into, Deadline deadline) {
    // After a failure the same error comes back without touching the socket. 0 stands for the end
    // of the body, but an empty `into` gives 0 too.
    if (failure) co_return failure;
    if (parser.is_done() || into.empty()) co_return std::size_t{0};
    arm(earliest(total_deadline, deadline));
    auto got = tls ? co_await read_some_body(*tls, into) : co_await read_some_body(socket, into);
    // Bytes that arrive just as the watchdog fires are given up: the socket is closed, so the call
    // reports timed_out.
    if (!got || timed_out) co_return fail(got ? boost::system::error_code() : got.error());
    disarm();
    co_return got;
  }

  net::awaitable<boost::system::result<std::string>> read_body() {
    const std::size_t limit = options.body_limit;
    if (const auto declared = parser.content_length(); declared && *declared > limit)
      co_return fail(HttpClientError::body_too_large);
    std::string body;
    // The check above bounds this by the limit, and append_wiping then need not move the text.
    if (const auto declared = parser.content_length()) body.reserve(static_cast<std::size_t>(*declared));
    std::array<char, read_piece_size> piece;
    boost::system::result<std::string> outcome;
    for (;;) {
      // One byte past the ceiling is enough to know the body is too large.
      const std::size_t left = limit - body.size();
      // With a limit of 100 and 95 bytes held, left is 5 and room 6: a sixth byte proves the
      // excess. Room is at least 1, so a 0 from read_piece does mean the end. Comparing first also
      // avoids left + 1 overflowing for a huge limit.
      const std::size_t room = left >= piece.size() ? piece.size() : left + 1;
      auto got = co_await read_piece(std::span<char>(piece.data(), room), std::nullopt);
      if (!got) {
        outcome = got.error();
        break;
      }
      if (*got == 0) {
        outcome = std::move(body);
        break;
      }
      if (body.size() + *got > limit) {
        outcome = fail(HttpClientError::body_too_large);
        break;
      }
      append_wiping(body, std::string_view(piece.data(), *got));
    }
    // The array lies in the coroutine frame, which is freed without being wiped.
    sodium_memzero(piece.data(), piece.size());
    // On success the text has moved into `outcome` for the caller; on failure the partial body is
    // wiped here.
    if (!outcome) Secret::wipe(body);
    co_return outcome;
  }
};

}  // namespace http_client_detail

const boost::system::error_category& http_client_category() noexcept {
  static const HttpClientCategory category;
  return category;
}

bool is_safe_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(),
                      [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; });
}

std::optional<std::string_view> HttpClientReply::header(std::string_view name) const {
  return find_header(headers, name);
}

HttpReplyStream::HttpReplyStream(std::shared_ptr<http_client_detail::Connection> connection)
    : connection_(std::move(connection)) {}

HttpReplyStream& HttpReplyStream::operator=(HttpReplyStream&&) noexcept = default;

// Between calls nothing is pending on the connection, so dropping it here closes the socket.
HttpReplyStream::~HttpReplyStream() = default;

unsigned HttpReplyStream::status() const {
  return connection_ ? connection_->status : 0;
}

const Headers& HttpReplyStream::headers() const {
  static const Headers none;
  return connection_ ? connection_->headers : none;
}

std::optional<std::string_view> HttpReplyStream::header(std::string_view name) const {
  return find_header(headers(), name);
}

std::optional<std::uint64_t> HttpReplyStream::content_length() const {
  if (!connection_) return std::nullopt;
  const auto declared = connection_->parser.content_length();
  return declared ? std::optional<std::uint64_t>(*declared) : std::nullopt;
}

net::awaitable<boost::system::result<std::string>> HttpReplyStream::read_body() {
  if (!connection_) co_return boost::system::error_code(net::error::not_connected);
  // The local copy keeps the connection alive until the read is over, even if the stream object is
  // dropped or moved meanwhile.
  auto connection = connection_;
  co_return co_await run_on(connection->strand, connection->read_body());
}

net::awaitable<boost::system::result<std::size_t>> HttpReplyStream::read_piece(
    std::span<char> into, std::chrono::milliseconds limit) {
  if (!connection_) co_return boost::system::error_code(net::error::not_connected);
  auto connection = connection_;
  co_return co_await run_on(connection->strand, connection->read_piece(into, Clock::now() + limit));
}

boost::system::result<HttpClient> HttpClient::create(const HttpClientOptions& options) {
  auto tls = client_tls_context();
  if (!tls) return tls.error();
  return HttpClient(options, std::move(*tls));
}

net::awaitable<boost::system::result<HttpReplyStream>> HttpClient::open(
    const HttpClientRequest& request, std::optional<std::chrono::milliseconds> head_limit) const {
  const HttpClientRequest* hop = &request;
  std::optional<HttpClientRequest> next;  // the request of a redirect, once one is followed
  Deadline total_deadline;
  for (int redirects = 0;; ++redirects) {
    const auto target = check_request(*hop);
    if (!target) co_return target.error();
    auto connection =
        std::make_shared<http_client_detail::Connection>(co_await net::this_coro::executor, options_, tls_);
    connection->total_deadline = total_deadline;
    auto opened = co_await run_on(connection->strand, connection->open(*hop, *target, head_limit));
    if (!opened) co_return opened.error();
    const auto location = find_header(connection->headers, "location");
    if (!options_.follow_redirects || !is_redirect(connection->status) || !location)
      co_return HttpReplyStream(std::move(connection));
    if (redirects == max_redirects) co_return make_error_code(HttpClientError::too_many_redirects);
    // Built apart from `next`, because *hop may be `next` itself and `location` points into the
    // connection.
    auto following = redirected(*hop, connection->status, *location);
    if (!following) co_return following.error();
    // Saved before the connection goes away at the end of this round, its body unread; the next
    // hop inherits it.
    total_deadline = connection->total_deadline;
    next = std::move(*following);
    hop = &*next;
  }
}

net::awaitable<boost::system::result<HttpClientReply>> HttpClient::send(
    const HttpClientRequest& request) const {
  // No head_limit is passed, so for a client with only a connect limit the wait for head and body
  // has no bound.
  auto opened = co_await open(request);
  if (!opened) co_return opened.error();
  auto body = co_await opened->read_body();
  if (!body) co_return body.error();
  co_return HttpClientReply{opened->status(), opened->headers(), std::move(*body)};
}

}  // namespace vt
