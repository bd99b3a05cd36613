#pragma once
#include "lib/http/http_client.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/system/result.hpp>
#include <boost/url/url.hpp>

#include <cstddef>
#include <optional>

namespace vt {

// A fresh client for one call to the admin web service: 4 seconds in all, redirects included
// (followed as the client does), reply bodies (declared or received) of at most `body_limit`
// bytes. A redirect the client will not follow counts as an unreachable service.
boost::system::result<HttpClient> make_admin_client(std::size_t body_limit);

// GET `url`; the reply only when the request succeeded with a 2xx status and a body within the
// client's limit. A failing admin service is never an error of its own (callers fall back to the
// content folder), so nothing is logged here.
boost::asio::awaitable<std::optional<HttpClientReply>> fetch_from_admin(const HttpClient& client,
                                                                        const boost::urls::url& url);

// Whether the catalogue metadata and covers may be fetched at all: only over https.
bool is_https(const boost::urls::url& url);

}  // namespace vt
