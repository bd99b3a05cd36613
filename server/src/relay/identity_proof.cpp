#include "relay/identity_proof.hpp"

#include "identity/identity_error.hpp"
#include "identity/signed_reply.hpp"
#include "lib/http/http_client.hpp"
#include "relay/account_api.hpp"
#include "relay/relay_state.hpp"

namespace vt {

namespace net = boost::asio;

net::awaitable<boost::system::result<void>> prove_relay_identity(RelayState& state, std::string nonce) {
  const boost::system::error_code unreachable = IdentityError::unreachable;
  auto url = relay_https_url(state, "/identity");
  url.params().set("nonce", nonce);

  auto client = HttpClient::create(state.http);
  if (!client) {
    report_unreachable(unreachable.message(), client.error());
    co_return unreachable;
  }
  // gcc12-coroutine: named request
  const HttpClientRequest request{"GET", url};
  auto reply = co_await client->open(request);
  if (!reply) {
    report_unreachable(unreachable.message(), reply.error());
    co_return unreachable;
  }
  // A body that cannot be read whole proves nothing: it is judged as the empty text.
  auto body = co_await reply->read_body();
  co_return check_identity_reply(body ? *body : std::string(), nonce, state.relay_key, unix_time_ms());
}

}  // namespace vt
