#include "auth/account_routes.hpp"

#include "arena/arena_state.hpp"
#include "auth/secret_json.hpp"
#include "http/api_error.hpp"
#include "http/json_body.hpp"
#include "identity/relay_key.hpp"
#include "identity/signed_reply.hpp"
#include "lib/base/secret.hpp"
#include "lib/base/utf8.hpp"
#include "lib/json/json_member.hpp"
#include "lib/log/log.hpp"
#include "lib/runtime/blocking.hpp"
#include "machine/entropy.hpp"
#include "machine/machine_id.hpp"
#include "machine/protected_file.hpp"
#include "relay/account_api.hpp"
#include "relay/identity_proof.hpp"
#include "relay/relay_state.hpp"
#include "relay/stored_session.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace vt {

namespace net = boost::asio;

namespace {

constexpr std::array<JsonMember, 3> login_request_field{{{"email", JsonKind::string, true},
                                                         {"password", JsonKind::string, true},
                                                         {"remember_me", JsonKind::boolean, false}}};
constexpr JsonRecordShape login_request_expecting{"struct LoginRequest", login_request_field};

constexpr std::string_view enter_credentials_text = "Enter your email and password.";
constexpr std::string_view unconfirmed_text =
    "Confirm your email address first: enter the code we emailed you.";
constexpr std::string_view sign_in_failed_text = "Sign-in failed.";
constexpr std::string_view no_session_text = "Vantorelle returned no session.";
constexpr std::string_view unreachable_text = "Could not reach Vantorelle. Check your internet connection.";
constexpr std::string_view not_signed_in_text = "Not signed in.";

constexpr std::string_view login_path = "/login";
constexpr std::string_view logout_path = "/logout";

constexpr std::size_t max_email_bytes = 254;
constexpr std::size_t max_session_email_chars = 254;
constexpr std::size_t max_password_bytes = 1024;
constexpr std::size_t max_token_bytes = 4095;
constexpr std::int64_t default_session_ms = 86'400'000;

struct LoginInput {
  std::string email;  // as typed
  Secret password;
  bool remember = false;
};

LoginInput read_login_input(const Request& request) {
  JsonRecord record = read_json_body(request, login_request_expecting);
  constexpr auto at = [](std::string_view name) consteval {
    return member_position(login_request_field, name);
  };
  const json& remember = record[at("remember_me")];
  // The password's buffer moves into the secret, which zeroes what the record still holds.
  return LoginInput{record[at("email")].get<std::string>(),
                    Secret(std::move(record[at("password")].get_ref<std::string&>())),
                    remember.is_boolean() && remember.get<bool>()};
}

// What a sign-in comes to: the session's e-mail, a failure text, or an unconfirmed address.
struct SignInOutcome {
  enum class Kind { signed_in, failed, unconfirmed };
  Kind kind;
  std::string text;
};

SignInOutcome failed(std::string_view text) {
  return {SignInOutcome::Kind::failed, std::string(text)};
}

// The failure text of a refused /login: the relay's `error` passed whole.
SignInOutcome refused_sign_in(const json& answer) {
  if (const json* flag = find_member(answer, "needsVerification"); flag && *flag == json(true))
    return {SignInOutcome::Kind::unconfirmed, {}};
  if (const std::string* error = find_string_member(answer, "error")) return failed(*error);
  return failed(sign_in_failed_text);
}

// The session a verified /login payload describes, or nothing when it gives none that can be used.
std::optional<StoredSession> session_from(const json& payload, std::string_view typed_email, bool remember) {
  const std::string* token = find_string_member(payload, "token");
  if (!token || token->empty() || token->size() > max_token_bytes) return std::nullopt;
  const json* account = find_member(payload, "account");
  const std::string* account_email = account ? find_string_member(*account, "email") : nullptr;
  std::string email =
      first_chars(account_email ? std::string_view(*account_email) : typed_email, max_session_email_chars);
  const std::int64_t now = unix_time_ms();
  std::optional<std::int64_t> expires_at;
  if (const json* given = find_member(payload, "expiresAt")) expires_at = signed_64(*given);
  StoredSession session{std::move(email), Secret(std::string_view(*token)),
                        expires_at.value_or(now + default_session_ms), remember};
  // A session that is dead on arrival (or within its last minute) would sign the user in only
  // to sign them out at the first link attempt.
  if (!session_is_valid(session, now)) return std::nullopt;
  return session;
}

// The remembered file follows the latest sign-in: written when asked for, else removed.
void remember_or_forget(const StoredSession& session) {
  if (!session.remember) {
    delete_stored_session();
    return;
  }
  const Secret stored = serialize_stored_session(session);
  if (auto saved = save_protected(stored_session_file_name, SESSION_ENTROPY, stored.view()); !saved)
    log::warn(log::relay, "could not remember the session", {{"error", saved.error().message()}});
}

// Puts the new session in place. When it belongs to another account than the one held, the
// signed-out hook runs first, so that account's running game and arena ticket do not carry over.
void install_session(RelayState& relay, StoredSession session) {
  if (relay.holds_other_account(session.email)) relay.run_signed_out_hook();
  std::optional<StoredSession> replaced = relay.exchange_session(std::move(session));
  replaced.reset();  // wipes the old token outside the lock
}

net::awaitable<SignInOutcome> sign_in(RelayState& relay, const LoginInput& input) {
  const std::string_view email = trim_unicode_space(input.email);
  if (email.empty() || email.size() > max_email_bytes || email.find('@') == std::string_view::npos ||
      input.password.empty() || input.password.size() > max_password_bytes)
    co_return failed(enter_credentials_text);

  const std::string nonce = new_nonce();
  // The call is made before the co_await: its copied nonce must not be a temporary inside it.
  auto proving = prove_relay_identity(relay, nonce);
  if (auto proof = co_await std::move(proving); !proof) co_return failed(proof.error().message());

  json body = json::object();
  body["clientNonce"] = nonce;
  body["email"] = std::string(email);
  co_await settle_machine_id();
  body["machineId"] = machine_id();
  set_secret_member(body, "password", input.password.view());
  body["remember"] = input.remember;
  const Secret bytes = account_body_bytes(body);  // wipes the password inside `body`
  const Headers no_headers;                       // /login carries the machine id in its body only
  auto posted = co_await post_to_account_api(relay, login_path, bytes, no_headers);
  if (!posted) co_return failed(report_unreachable(unreachable_text, posted.error()));

  json& answer = posted->body;
  const ScopedWipe wipe_answer(answer);  // holds the new token
  if (posted->status < 200 || posted->status > 299) co_return refused_sign_in(answer);

  auto payload = verify_signed_reply(answer, nonce, relay.relay_key, unix_time_ms());
  if (!payload) co_return failed(payload.error().message());
  const ScopedWipe wipe_payload(*payload);
  auto session = session_from(*payload, email, input.remember);
  if (!session) co_return failed(no_session_text);

  // In this order: the file, then the session in memory, then the link.
  // Off this thread: the protected store may wait on the keyring.
  co_await run_blocking([&session] { remember_or_forget(*session); });
  std::string signed_in = session->email;
  install_session(relay, std::move(*session));
  relay.restart();
  co_return SignInOutcome{SignInOutcome::Kind::signed_in, std::move(signed_in)};
}

}  // namespace

net::awaitable<Response> login(const AppState& state, Request& request) {
  const ScopedWipe wipe_request(request.body);
  const LoginInput input = read_login_input(request);
  auto pending = sign_in(*state.relay, input);
  const SignInOutcome outcome = co_await std::move(pending);
  switch (outcome.kind) {
    case SignInOutcome::Kind::signed_in: {
      json reply = json::object();
      reply["displayName"] = outcome.text;
      reply["email"] = outcome.text;
      co_return json_response(reply);
    }
    case SignInOutcome::Kind::unconfirmed:
      throw ApiError{std::string(unconfirmed_text), 409};
    case SignInOutcome::Kind::failed:
      throw api_unauthorized(outcome.text);
  }
  throw std::logic_error("unknown sign-in outcome");
}

net::awaitable<Response> logout(const AppState& state, Request&) {
  RelayState& relay = *state.relay;
  std::optional<Secret> token;
  {
    std::optional<StoredSession> dropped = relay.exchange_session(std::nullopt);
    if (dropped) token.emplace(std::move(dropped->token));
  }  // the record goes here, outside the lock
  delete_stored_session();
  relay.stop();
  relay.run_signed_out_hook();
  relay.set_link_state(LinkState::signed_out());

  if (token) {
    json body = json::object();
    set_secret_member(body, "token", token->view());
    token.reset();
    const Secret bytes = account_body_bytes(body);
    const Headers no_headers;
    // Whatever comes back, or nothing, changes nothing: the user is signed out here already.
    auto ignored = co_await post_to_account_api(relay, logout_path, bytes, no_headers);
    if (ignored) wipe_json_strings(ignored->body);
  }
  state.arena->reset();
  co_return json_response(json{{"ok", true}});
}

net::awaitable<Response> get_account(const AppState& state, Request&) {
  const RelayState& relay = *state.relay;
  const auto email = relay.signed_in_email();
  if (!email) throw api_unauthorized(std::string(not_signed_in_text));
  json reply = json::object();
  reply["availability"] = relay.availability();
  reply["displayName"] = *email;
  reply["email"] = *email;
  reply["link"] = serialize_link_state(relay.link_state());
  reply["serverIdentity"] = relay_key_fingerprint(relay.relay_key);
  co_return json_response(reply);
}

net::awaitable<Response> retry_relay(const AppState& state, Request&) {
  if (!state.relay->signed_in_email()) throw api_unauthorized(std::string(not_signed_in_text));
  state.relay->restart();
  co_return json_response(json{{"ok", true}});
}

}  // namespace vt
