/*
 * Builds an HTTP client bounded in time and reply size, and folds a failed send and a non-2xx
 * status into one empty result, so callers have a single failure case to test.
 */
#include "catalog/admin_fetch.hpp"

#include <chrono>

namespace vt {

namespace {
constexpr std::chrono::milliseconds admin_total_timeout{4000};
}  // namespace

boost::system::result<HttpClient> make_admin_client(std::size_t body_limit) {
  HttpClientOptions options;
  options.total_timeout = admin_total_timeout;
  options.body_limit = body_limit;
  options.follow_redirects = true;
  return HttpClient::create(options);
}

boost::asio::awaitable<std::optional<HttpClientReply>> fetch_from_admin(const HttpClient& client,
                                                                        const boost::urls::url& url) {
  HttpClientRequest request;
  request.url = url;
  auto reply = co_await client.send(request);
  // A 204 is returned to the caller, while a 404 gives nothing, just like a failed connection.
  if (!reply || reply->status < 200 || reply->status > 299) co_return std::nullopt;
  co_return std::move(*reply);
}

bool is_https(const boost::urls::url& url) {
  return url.scheme_id() == boost::urls::scheme::https;
}

}  // namespace vt
