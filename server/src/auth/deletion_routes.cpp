/*
 * Four handlers pass the steps of an account deletion to the relay's account API for the signed-in
 * account. Each runs require_signed_in before sending, builds a JSON body, gives it to
 * call_or_refuse with one of the paths below and shapes a small answer. Failures travel as
 * exceptions that no handler catches, so code after a co_await runs on success alone. The password
 * step asks for proof of the relay's identity; the other three do not.
 */
#include "auth/deletion_routes.hpp"

#include "auth/account_checks.hpp"
#include "auth/secret_json.hpp"
#include "http/api_error.hpp"
#include "http/json_body.hpp"
#include "lib/base/secret.hpp"
#include "relay/account_api.hpp"
#include "relay/relay_state.hpp"

#include <array>
#include <string>
#include <utility>

namespace vt {

namespace net = boost::asio;

namespace {

constexpr std::array<JsonMember, 1> delete_password_field{{{"password", JsonKind::string, true}}};
constexpr JsonRecordShape delete_password_expecting{"struct DeletePassword", delete_password_field};

constexpr std::array<JsonMember, 1> delete_code_field{{{"code", JsonKind::string, true}}};
constexpr JsonRecordShape delete_code_expecting{"struct DeleteCode", delete_code_field};

constexpr std::string_view status_path = "/account/status";
constexpr std::string_view delete_request_path = "/account/delete-request";
constexpr std::string_view delete_confirm_path = "/account/delete-confirm";
constexpr std::string_view delete_cancel_path = "/account/delete-cancel";

void require_signed_in(const AppState& state) {
  if (!state.relay->signed_in_email()) throw api_unauthorized("Not signed in.");
}

// One call for the signed-in account; a failure becomes 400 with its text.
// gcc12-coroutine: callers pass named paths and bodies
net::awaitable<json> call_or_refuse(const AppState& state, std::string_view path, json& body,
                                    bool prove_identity) {
  // The call has its own statement so that the std::string made from `path` is no temporary inside
  // the co_await. `body` is given up with std::move, so callers must not read it afterwards.
  auto pending = account_call(*state.relay, std::string(path), std::move(body), prove_identity);
  auto outcome = co_await std::move(pending);
  if (!outcome) throw api_bad_request(std::move(outcome.error().text));
  co_return std::move(*outcome);
}

// The value is passed on uninterpreted. A reply that is no object gives null too, so the answer
// still has its key.
json delete_after_of(const json& reply) {
  if (!reply.is_object()) return nullptr;
  const auto found = reply.find("deleteAfter");
  return found == reply.end() ? json(nullptr) : *found;
}

}  // namespace

net::awaitable<Response> deletion_status(const AppState& state, Request&) {
  require_signed_in(state);
  json body = json::object();
  const json reply = co_await call_or_refuse(state, status_path, body, false);
  json answer = json::object();
  answer["deleteAfter"] = delete_after_of(reply);
  co_return json_response(answer);
}

net::awaitable<Response> request_deletion(const AppState& state, Request& request) {
  Secret password;
  {
    // This block ends before the session check and the relay call, so the request text is zeroed
    // by then while the password lives on in the Secret.
    const ScopedWipe wipe_request(request.body);
    JsonRecord record = read_json_body(request, delete_password_expecting);
    password =
        Secret(std::move(record[member_position(delete_password_field, "password")].get_ref<std::string&>()));
  }
  // Runs before check_password, so a signed-out caller with an empty password gets the 401.
  require_signed_in(state);
  check_password(password.view());
  json body = json::object();
  set_secret_member(body, "password", password.view());
  co_await call_or_refuse(state, delete_request_path, body, true);
  co_return json_response(json{{"ok", true}});
}

net::awaitable<Response> confirm_deletion(const AppState& state, Request& request) {
  const JsonRecord record = read_json_body(request, delete_code_expecting);
  require_signed_in(state);
  json body = json::object();
  // "12 34 56" is sent as "123456"; five digits throw here, before the relay is called.
  body["code"] =
      normalize_code(record[member_position(delete_code_field, "code")].get_ref<const std::string&>());
  const json reply = co_await call_or_refuse(state, delete_confirm_path, body, false);
  json answer = json::object();
  answer["deleteAfter"] = delete_after_of(reply);
  answer["ok"] = true;
  co_return json_response(answer);
}

net::awaitable<Response> cancel_deletion(const AppState& state, Request&) {
  require_signed_in(state);
  json body = json::object();
  co_await call_or_refuse(state, delete_cancel_path, body, false);
  co_return json_response(json{{"ok", true}});
}

}  // namespace vt
