/*
 * Trades the launch key for the session cookie and answers the health check.
 */
#include "http/bootstrap.hpp"

#include "http/api_error.hpp"
#include "lib/log/log.hpp"

namespace vt {

boost::asio::awaitable<Response> auth_bootstrap(LocalAccess& local, Request& request) {
  const std::string key = request.query_value("k").value_or("");
  // A missing key goes through the same check as a wrong one; the throw is turned into the 403
  // answer by call_handler.
  if (!local.take_launch_secret(key))
    throw api_plain_text(403, "This launch link has already been used. Restart Vantorelle.");
  log::info(log::server, "launch address used");
  // With 303 the browser follows with a GET of "/", which carries the new cookie and no longer the
  // key.
  Response response = empty_response(303);
  response.set_header("location", "/");
  response.set_header("set-cookie",
                      "vt_local=" + local.session_token + "; HttpOnly; SameSite=Strict; Path=/");
  co_return response;
}

boost::asio::awaitable<Response> health(Request&) {
  // The answer never changes: its text is made once and shared by every answer.
  static const std::string text = dump_json(json{{"ok", true}, {"service", "vantorelle-host"}});
  // The view points into `text`, so both must be static and `text` must come first.
  static const auto body = std::make_shared<const std::string_view>(text);
  Response response;
  response.headers.push_back({"content-type", "application/json"});
  response.shared_body = body;
  co_return response;
}

}  // namespace vt
