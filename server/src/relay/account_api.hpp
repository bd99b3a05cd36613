#pragma once
#include "lib/base/secret.hpp"
#include "lib/http/http_types.hpp"
#include "lib/json/json_read.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>
#include <boost/url/url.hpp>

#include <string>
#include <string_view>

namespace vt {

class RelayState;

// A failed account request; the text is shown to the user as it is.
struct AccountFailure {
  std::string text;
};

// Success with the reply's JSON value (null included), or the user's failure text.
using AccountOutcome = boost::system::result<json, AccountFailure>;

// A reply of the relay's account API: the status and the body as JSON, null when the body
// could not be read or is not JSON.
struct AccountReply {
  unsigned status = 0;
  json body;
};

// The account API's address for `path`, made from the relay's WebSocket address: https for
// wss, http otherwise; host and port kept (a port that is the new scheme's default dropped);
// the path replaced; no query.
boost::urls::url relay_https_url(const RelayState& state, std::string_view path);

// The bytes of a request body (compact JSON, keys in byte order) in a buffer wiped when it is
// released. The string values inside `body` (a password, a token) are wiped as well.
Secret account_body_bytes(json& body);

// POST of `bytes` to relay_https_url(path) with content-type application/json and `headers`,
// through the relay's HTTP client. Fails with the transport error when no reply came.
boost::asio::awaitable<boost::system::result<AccountReply>> post_to_account_api(RelayState& state,
                                                                                std::string_view path,
                                                                                const Secret& bytes,
                                                                                const Headers& headers = {});

// A request made without a session: "/register", "/verify-email", "/resend-code",
// "/forgot-password" or "/reset-password". With `prove_identity` the relay's identity proof
// comes first, and nothing is sent when it fails.
boost::asio::awaitable<AccountOutcome> account_request(RelayState& state, std::string path, json body,
                                                       bool prove_identity);

// A request for the signed-in account: "/account/status", "/account/delete-request",
// "/account/delete-confirm" or "/account/delete-cancel". The body gets the session's `token`
// and the `machineId` (replacing members of those names), the header x-machine-id the id.
boost::asio::awaitable<AccountOutcome> account_call(RelayState& state, std::string path, json body,
                                                    bool prove_identity);

// The failure text of a reply with an error status: its string `error`, else "The request
// failed.", cut to 300 characters.
std::string account_error_text(const json& reply);

// Logs the request that got no reply as a warning (the text, and the error in `error`) and
// gives the text back for the caller's failure.
std::string report_unreachable(std::string_view text, const boost::system::error_code& error);

}  // namespace vt
