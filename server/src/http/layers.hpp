#pragma once
#include "http/local_access.hpp"
#include "http/router.hpp"
#include "lib/http/http_types.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace vt {

inline constexpr std::size_t request_body_limit = 2'097'152;

// Loopback peer, exact Host, Origin absent or ours, sec-fetch-site absent, same-origin or none.
bool local_guard_passes(const Request& request, std::uint16_t port);

// A "vt_local=<token>" piece in any Cookie header, compared in constant time.
bool has_app_cookie(const Request& request, std::string_view session_token);

// The router and what its layers read: the page's access and whether the relay link is online
// (for the routes gated on it).
struct Site {
  std::shared_ptr<LocalAccess> local;
  std::function<bool()> online;
  Router router;
};

// Whether the request could reach a handler, judged on its head alone; the server reads a
// body only when it could, so refused requests never make it read megabytes first.
bool admits_body(const Site& site, const Request& head);

// The answer to a request that is not read as it came (a head the parser refused, framing that
// could be read two ways): 400 with `reason` as plain text and the headers of every answer.
Response unreadable_request(std::string_view reason);

// Every request, outermost first: security headers, local guard, access cookie, body limit,
// route matching, online gate, handler.
boost::asio::awaitable<Response> serve_request(const Site& site, Request& request);

}  // namespace vt
