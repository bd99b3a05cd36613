/*
 * Decides whether a request may reach a handler and finishes each answer with its security
 * headers. serve_request applies the local guard, then route checks the cookie, body size, path,
 * online gate, method and parameters in that order before calling the handler. The header choice
 * is taken from the path beforehand and applied afterwards, so refusals carry the headers too. The
 * server calls admits_body earlier, on the head alone, to decide whether to read the body; its
 * checks must stay in step with those made here.
 */
#include "http/layers.hpp"

#include "http/answer_head.hpp"
#include "http/api_error.hpp"
#include "lib/base/random.hpp"
#include "lib/base/utf8.hpp"
#include "lib/log/log.hpp"

#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <string>

namespace vt {
namespace {

constexpr std::string_view studio_policy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "media-src 'self' blob: data:; connect-src 'self'; frame-src 'self'; object-src 'none'; base-uri 'none'; "
    "form-action 'self'; frame-ancestors 'none'";
// Pages of the app's own origin may frame the player, while the studio policy forbids any framing.
// The x-frame-options values in security_headers have to agree with this.
constexpr std::string_view player_policy = "frame-ancestors 'self'; object-src 'none'; base-uri 'self'";

bool is_cacheable_path(std::string_view path) {
  return path == "/logo.png" || (path.starts_with("/api/games/") && path.ends_with("/cover")) ||
         (path.starts_with("/api/gifts/") && path.ends_with("/image"));
}

// Visible ASCII and tabs only.
bool is_header_text(std::string_view value) {
  // Taken as unsigned char so that bytes of 0x80 and above compare as large values and are refused
  // on every platform.
  for (unsigned char c : value)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  return true;
}

bool is_loopback_peer(const boost::asio::ip::address& peer) {
  if (peer.is_v4()) return peer.to_v4().to_bytes()[0] == 127;
  if (peer.is_v6()) {
    const auto v6 = peer.to_v6();
    return v6.is_loopback();
  }
  return false;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The six headers of every answer, in the four sets that paths and statuses choose from, made
// once for the program's life.
const HeaderSet& security_headers(bool player, bool cacheable) {
  // Static because responses keep a pointer to one of these sets instead of a copy.
  static const std::array<HeaderSet, 4> sets = [] {
    std::array<HeaderSet, 4> made;
    for (const bool is_player : {false, true}) {
      for (const bool is_cacheable : {false, true}) {
        // The two flags form the index: a player path that is not cacheable gives 1 * 2 + 0 = 2.
        // The return below must use the same formula.
        made[is_player * 2 + is_cacheable] = make_header_set({
            {"x-content-type-options", "nosniff"},
            {"referrer-policy", "no-referrer"},
            {"cache-control", is_cacheable ? "private, max-age=86400" : "private, no-store"},
            {"permissions-policy", "camera=(), microphone=(), geolocation=(), payment=()"},
            {"content-security-policy", std::string(is_player ? player_policy : studio_policy)},
            {"x-frame-options", is_player ? "SAMEORIGIN" : "DENY"},
        });
      }
    }
    return made;
  }();
  return sets[player * 2 + cacheable];
}

Response guard_refusal() {
  return text_response(403, "This endpoint is only available to the Vantorelle app.");
}
Response cookie_refusal() {
  return text_response(403, "Open Vantorelle from its desktop app.");
}
Response offline_refusal() {
  // Members in this order, as the page reads them; json would sort them the same way.
  Response response;
  response.status = 503;
  response.headers.push_back({"content-type", "application/json"});
  response.body =
      R"({"error":"Vantorelle is unavailable. Check your internet connection and try again.","offline":true})";
  return response;
}

// Path parameters reach handlers percent-decoded; one that is not UTF-8 text is refused.
bool decode_params(const Router::Match& match, Request& request) {
  request.params.clear();
  for (const auto& [name, raw] : match.raw_params) {
    auto decoded = percent_decode(raw, false);
    // Parameters decoded before the bad one stay in the request, but route answers 400 then and no
    // handler sees them.
    if (!decoded || !is_valid_utf8(*decoded)) return false;
    request.params.emplace(std::string(name), std::move(*decoded));
  }
  return true;
}

boost::asio::awaitable<Response> call_handler(const Handler& handler, Request& request) {
  try {
    co_return co_await handler(request);
  } catch (const ApiError& error) {
    // ApiError does not derive from std::exception, so without its own clause it would pass the
    // one below and leave this function.
    co_return render_api_error(error);
  } catch (const std::exception& defect) {
    // A defect in one handler must not take the host down with it.
    log::error(log::server, "request handler failed", {{"error", defect.what()}, {"path", request.path}});
    co_return empty_response(500);
  }
}

boost::asio::awaitable<Response> route(const Site& site, Request& request) {
  const auto match = site.router.match(request.path);
  // An unknown path counts as needing the cookie. A caller without it gets 403 for known and
  // unknown paths alike and cannot find out which routes exist; only a caller with the cookie sees
  // the 404.
  const bool cookie_free = match && !match->route->gates.cookie;
  if (!cookie_free) {
    if (!has_app_cookie(request, site.local->session_token)) co_return cookie_refusal();
    // Tested after the cookie, so a caller without one learns nothing about the size limit.
    if (request.body_too_large) co_return text_response(413, "The request body is too large.");
  }
  if (!match) co_return empty_response(404);
  if (match->route->gates.online && !site.online()) co_return offline_refusal();
  const auto method = match->route->methods.find(request.method);
  if (method == match->route->methods.end()) co_return empty_response(405);
  if (!decode_params(*match, request)) co_return text_response(400, "The request path is not valid.");
  co_return co_await call_handler(method->second, request);
}

// What a request path (without its query) decides about its security headers, taken before a
// handler runs.
struct SecurityChoice {
  bool player = false;
  bool cacheable_path = false;

  static SecurityChoice of(std::string_view path) {
    return {path.starts_with("/api/play/"), is_cacheable_path(path)};
  }
};

void put_security_headers(SecurityChoice choice, Response& response) {
  // Only a 2xx answer may be cached. A 404 for a cover would otherwise stay in the browser for a
  // day, even after the cover exists.
  const bool cacheable = choice.cacheable_path && response.status >= 200 && response.status <= 299;
  const HeaderSet& security = security_headers(choice.player, cacheable);
  // They replace any of the same names that the handler set.
  std::erase_if(response.headers, [&security](const Header& own) {
    return std::any_of(security.headers.begin(), security.headers.end(),
                       [&own](const Header& h) { return h.name == own.name; });
  });
  // The set is static, so this pointer stays valid however long the response lives.
  response.layer_headers = &security;
}

}  // namespace

bool local_guard_passes(const Request& request, std::uint16_t port) {
  if (!is_loopback_peer(request.peer)) return false;
  const std::string own = "127.0.0.1:" + std::to_string(port);
  // Several Host headers are ambiguous, so they are refused like a wrong one.
  const auto host = request.header("host");
  if (!host || request.header_count("host") != 1 || !is_header_text(*host) || *host != own) return false;
  if (request.header_count("origin") > 1) return false;
  // A missing Origin passes, since browsers leave it out of plain navigations; one that is present
  // must name this host and port.
  if (const auto origin = request.header("origin"); origin && *origin != "http://" + own) return false;
  if (request.header_count("sec-fetch-site") > 1) return false;
  // "none" is what a browser sends when the user opens the address directly, as with a launch
  // link.
  if (const auto site = request.header("sec-fetch-site"); site && *site != "same-origin" && *site != "none")
    return false;
  return true;
}

bool has_app_cookie(const Request& request, std::string_view session_token) {
  constexpr std::string_view prefix = "vt_local=";
  for (const auto& header : request.headers) {
    // Names are compared in lower case, which to_request ensures. A cookie header with other bytes
    // is skipped, and later ones are still examined.
    if (header.name != "cookie" || !is_header_text(header.value)) continue;
    std::string_view rest = header.value;
    while (true) {
      const auto semicolon = rest.find(';');
      // For "a=1; vt_local=x" the pieces are "a=1" and, once trimmed, "vt_local=x". On the last
      // piece semicolon is npos, so substr takes the rest.
      const auto piece = trim_blanks(rest.substr(0, semicolon));
      // The comparison takes constant time so that its duration does not show how much of a
      // guessed token was right. One matching piece is enough, even among others with the same
      // name.
      if (piece.starts_with(prefix) && constant_time_equal(piece.substr(prefix.size()), session_token))
        return true;
      if (semicolon == std::string_view::npos) break;
      rest.remove_prefix(semicolon + 1);
    }
  }
  return false;
}

bool admits_body(const Site& site, const Request& head) {
  // The guard comes first, as in serve_request. If this function refused what route accepts, a
  // handler would run with an empty body.
  if (!local_guard_passes(head, site.local->port)) return false;
  const auto match = site.router.match(head.path);
  if (match && !match->route->gates.cookie) return true;
  return has_app_cookie(head, site.local->session_token);
}

Response unreadable_request(std::string_view reason) {
  Response response = text_response(400, reason);
  // No path is known for an unreadable request, so the default choice gives it the studio policy
  // and no caching.
  put_security_headers(SecurityChoice{}, response);
  return response;
}

boost::asio::awaitable<Response> serve_request(const Site& site, Request& request) {
  const auto choice = SecurityChoice::of(request.path);  // before a handler could change the path
  // gcc12-coroutine: a plain if, no co_await inside ?:
  Response response;
  if (local_guard_passes(request, site.local->port))
    response = co_await route(site, request);
  else
    response = guard_refusal();
  // Runs after either branch, so it sees the final status and can replace headers a handler set.
  put_security_headers(choice, response);
  co_return response;
}

}  // namespace vt
