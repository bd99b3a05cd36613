/*
 * Sends account requests to the relay and turns each reply into JSON or a text for the user.
 * account_request and account_call run the same course: check the path against their own list,
 * optionally have the relay prove its identity, serialise the body, then let judge_reply post it
 * and sort the answer by status. They differ in that account_call also needs a valid session and
 * adds the token and machine id. Passwords and tokens pass through here, so bodies and buffers are
 * wiped as soon as they have been used, and a body can be serialised only once.
 */
#include "relay/account_api.hpp"

#include "identity/signed_reply.hpp"
#include "lib/base/utf8.hpp"
#include "lib/http/http_client.hpp"
#include "lib/json/json_member.hpp"
#include "lib/log/log.hpp"
#include "machine/machine_id.hpp"
#include "relay/identity_proof.hpp"
#include "relay/relay_state.hpp"

#include <algorithm>
#include <array>
#include <memory>

namespace vt {

namespace net = boost::asio;
namespace urls = boost::urls;

namespace {

// This list and the next share no path, so a session path given to account_request is refused
// before anything is sent, and the other way round.
constexpr std::array<std::string_view, 5> request_paths = {"/register", "/verify-email", "/resend-code",
                                                           "/forgot-password", "/reset-password"};
constexpr std::array<std::string_view, 4> call_paths = {"/account/status", "/account/delete-request",
                                                        "/account/delete-confirm", "/account/delete-cancel"};
constexpr std::string_view unknown_request_text = "unknown account request";
constexpr std::string_view session_ended_text = "Your session ended. Sign in again.";
constexpr std::string_view unreachable_text = "Could not reach Vantorelle. Check your internet connection.";
constexpr std::string_view request_failed_text = "The request failed.";
constexpr std::size_t max_error_chars = 300;

AccountOutcome failure(std::string_view text) {
  return AccountOutcome(boost::system::in_place_error, AccountFailure{std::string(text)});
}

template <std::size_t N>
bool accepted(const std::array<std::string_view, N>& paths, std::string_view path) {
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// Reaches strings at any depth of arrays and objects. Object keys, numbers and the structure
// itself stay as they are.
void wipe_strings(json& value) {
  if (value.is_string()) {
    Secret::wipe(value.get_ref<std::string&>());
  } else if (value.is_structured()) {
    for (auto& element : value) wipe_strings(element);
  }
}

// Whatever way a request ends, the caller's body (which may hold a password) is wiped.
struct WipeOnExit {
  // A reference, so the body must outlive the guard. In both coroutines it is their own parameter,
  // which is destroyed after the locals.
  json& body;
  ~WipeOnExit() { wipe_strings(body); }
};

// Serialises straight into one buffer, so that no unwiped copy of a growing text is left.
class WipingOutput final : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  explicit WipingOutput(std::string& out) : out_(out) {}
  void write_character(char c) override { write_characters(&c, 1); }
  // A string growing by itself would free its old buffer with the text still in it. Here the
  // larger buffer is filled first and the old one wiped before the swap: with capacity 256, size
  // 250 and 10 more characters, only 6 fit, so max(512, 260) = 512 is reserved.
  void write_characters(const char* s, std::size_t length) override {
    if (out_.capacity() - out_.size() < length) {
      std::string larger;
      larger.reserve(std::max(out_.capacity() * 2, out_.size() + length));
      larger.append(out_);
      Secret::wipe(out_);
      out_.swap(larger);
    }
    out_.append(s, length);
  }

 private:
  std::string& out_;
};

// The references must stay valid while this is suspended, so callers pass named locals and await
// it at once.
net::awaitable<AccountOutcome> judge_reply(RelayState& state, std::string_view path, const Secret& bytes,
                                           const Headers& headers) {
  auto reply = co_await post_to_account_api(state, path, bytes, headers);
  if (!reply) co_return failure(report_unreachable(unreachable_text, reply.error()));
  // A null body is still a success here; any status outside this range, such as 302 or 500,
  // becomes a failure text.
  if (reply->status >= 200 && reply->status <= 299)
    co_return AccountOutcome(boost::system::in_place_value, std::move(reply->body));
  co_return failure(account_error_text(reply->body));
}

}  // namespace

urls::url relay_https_url(const RelayState& state, std::string_view path) {
  const urls::url& relay = state.relay_url;
  const bool secure = relay.scheme_id() == urls::scheme::wss;
  // Built from nothing rather than copied, so the relay address's query and user info cannot slip
  // into the result.
  urls::url url;
  url.set_scheme_id(secure ? urls::scheme::https : urls::scheme::http);
  url.set_encoded_host(relay.encoded_host());
  if (relay.has_port() && !relay.port().empty() && relay.port_number() != (secure ? 443 : 80))
    url.set_port(relay.port());
  url.set_path(path);
  return url;
}

// Call it once per body: afterwards the strings in `body` are wiped, and a second call would
// serialise what is left of them.
Secret account_body_bytes(json& body) {
  std::string bytes;
  bytes.reserve(256);
  // dump() would collect the text in a string of its own, beyond the reach of WipingOutput. The
  // serializer belongs to the JSON library's internal namespace, so a library update may change
  // it. Invalid UTF-8 is replaced instead of throwing.
  nlohmann::detail::serializer<json> writer(std::make_shared<WipingOutput>(bytes), ' ',
                                            json::error_handler_t::replace);
  writer.dump(body, false, false, 0);
  wipe_strings(body);
  return Secret(std::move(bytes));
}

net::awaitable<boost::system::result<AccountReply>> post_to_account_api(RelayState& state,
                                                                        std::string_view path,
                                                                        const Secret& bytes,
                                                                        const Headers& headers) {
  auto client = HttpClient::create(state.http);
  if (!client) co_return client.error();
  const auto url = relay_https_url(state, path);
  HttpClientRequest request{"POST", url, {{"content-type", "application/json"}}, bytes.view()};
  request.headers.insert(request.headers.end(), headers.begin(), headers.end());
  auto reply = co_await client->open(request);
  if (!reply) co_return reply.error();
  // From here on the call succeeds: a body that cannot be read or parsed leaves null beside the
  // status, and the caller judges by the status.
  AccountReply answer{reply->status(), nullptr};
  if (auto body = co_await reply->read_body()) {
    // The body may hold a session token: parsed, then wiped.
    Secret text(std::move(*body));
    answer.body = parse_json(text.view()).value_or(nullptr);
  }
  co_return answer;
}

// `path` and `body` are taken by value because the coroutine starts only when awaited, when a
// caller's temporaries could be gone.
net::awaitable<AccountOutcome> account_request(RelayState& state, std::string path, json body,
                                               bool prove_identity) {
  WipeOnExit wipe{body};
  if (!accepted(request_paths, path)) co_return failure(unknown_request_text);
  if (prove_identity) {
    const std::string nonce = new_nonce();
    if (auto proof = co_await prove_relay_identity(state, nonce); !proof)
      co_return failure(proof.error().message());
  }
  const Secret bytes = account_body_bytes(body);
  // A named local, since judge_reply holds the headers by reference across its suspension.
  const Headers no_headers;
  co_return co_await judge_reply(state, path, bytes, no_headers);
}

net::awaitable<AccountOutcome> account_call(RelayState& state, std::string path, json body,
                                            bool prove_identity) {
  WipeOnExit wipe{body};
  if (!accepted(call_paths, path)) co_return failure(unknown_request_text);
  std::optional<Secret> held = state.valid_session_token(unix_time_ms());
  if (!held) co_return failure(session_ended_text);
  // The token checked here is the one sent, even if the session changes during the waits below;
  // its validity is not checked again.
  const Secret token = std::move(*held);
  if (prove_identity) {
    const std::string nonce = new_nonce();
    if (auto proof = co_await prove_relay_identity(state, nonce); !proof)
      co_return failure(proof.error().message());
  }
  // Must finish before machine_id() is read for the body and the header.
  co_await settle_machine_id();
  const std::string& id = machine_id();
  // Setting a member by name throws on an array, string or number, so such a body is replaced by
  // an object, after wiping the strings it held.
  if (!body.is_object()) {
    wipe_strings(body);
    body = json::object();
  }
  // A plain copy of the token; account_body_bytes wipes it with the body's other strings.
  body["token"] = std::string(token.view());
  body["machineId"] = id;
  const Secret bytes = account_body_bytes(body);
  const Headers headers = {Header{"x-machine-id", id}};
  co_return co_await judge_reply(state, path, bytes, headers);
}

std::string account_error_text(const json& reply) {
  // A null reply or an `error` that is not a string, such as {"error": 5}, falls through to the
  // general text.
  if (const std::string* error = find_string_member(reply, "error"))
    return first_chars(*error, max_error_chars);
  return std::string(request_failed_text);
}

std::string report_unreachable(std::string_view text, const boost::system::error_code& error) {
  log::warn(log::relay, text, {{"error", error.message()}});
  return std::string(text);
}

}  // namespace vt
