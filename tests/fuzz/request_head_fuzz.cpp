// A request as it arrives on the socket: the HTTP parser with the server's limits, the handlers'
// form of its head, the local guard (Host, Origin, sec-fetch-site), the access cookie, the
// decision to read a body, the route match with its parameters decoded, and the query.
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz_check.hpp"
#include "http/http_server.hpp"
#include "http/layers.hpp"
#include "lib/base/utf8.hpp"
#include "lib/http/http_types.hpp"
#include "start/routes.hpp"

namespace {

namespace http = boost::beast::http;

constexpr std::uint16_t port = 47123;
constexpr std::string_view token = "fuzz-session-token";

// The real route table; its handlers are never called here, so the state stays empty.
std::shared_ptr<const vt::Site> make_site() {
  vt::AppState state;
  state.local = std::make_shared<vt::LocalAccess>();
  state.local->port = port;
  state.local->session_token = std::string(token);
  return vt::build_router(state);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::shared_ptr<const vt::Site> site = make_site();

  http::request_parser<http::string_body> parser;
  parser.header_limit(vt::request_header_limit);
  parser.body_limit(vt::request_body_limit);
  parser.eager(true);
  boost::asio::const_buffer rest(data, size);
  boost::beast::error_code ec;
  while (rest.size() > 0 && !parser.is_done()) {
    const std::size_t used = parser.put(rest, ec);
    if (ec == http::error::need_more) break;
    if (ec) return 0;
    rest += used;
    if (used == 0) break;
  }
  if (!parser.is_header_done()) return 0;

  const boost::asio::ip::tcp::endpoint peer(boost::asio::ip::make_address_v4("127.0.0.1"), 50000);
  vt::Request request = vt::to_request(parser.get(), peer);
  const bool guard = vt::local_guard_passes(request, port);
  const bool cookie = vt::has_app_cookie(request, token);
  const bool body = vt::admits_body(*site, request);
  vt::fuzz::check(!body || guard, "a body is read only past the guard");

  if (const auto match = site->router.match(request.path)) {
    vt::fuzz::check(match->route != nullptr, "a match names its route");
    vt::fuzz::check(!body || cookie || !match->route->gates.cookie, "a body is read only with the cookie");
    for (const auto& [name, raw] : match->raw_params) {
      vt::fuzz::check(!name.empty(), "parameters have names");
      if (const auto decoded = vt::percent_decode(raw, false)) (void)vt::is_valid_utf8(*decoded);
    }
  } else {
    vt::fuzz::check(!body || cookie, "an unknown path reads a body only with the cookie");
  }
  (void)request.query_value("k");
  (void)request.query_value("url");
  return 0;
}
