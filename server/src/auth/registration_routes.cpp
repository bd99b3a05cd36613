/*
 * Five handlers serve people who have no session yet, so none of them looks for one. Each reads
 * its JSON body into a plain struct, checks and normalizes the values, builds a new body for the
 * relay and sends it through request_or_refuse. The checks come before the send, so a refused
 * input never reaches the relay. Passwords travel in a Secret and enter the outgoing body through
 * set_secret_member; the two routes that send one also ask the relay to prove its identity.
 */
#include "auth/registration_routes.hpp"

#include "auth/account_checks.hpp"
#include "auth/secret_json.hpp"
#include "http/api_error.hpp"
#include "http/json_body.hpp"
#include "lib/base/secret.hpp"
#include "lib/json/json_member.hpp"
#include "relay/account_api.hpp"
#include "relay/relay_state.hpp"

#include <array>
#include <string>
#include <utility>

namespace vt {

namespace net = boost::asio;

namespace {

constexpr std::array<JsonMember, 5> register_request_field{{{"email", JsonKind::string, true},
                                                            {"password", JsonKind::string, true},
                                                            {"acceptTerms", JsonKind::boolean, false},
                                                            {"ageConfirmed", JsonKind::boolean, false},
                                                            {"marketing", JsonKind::boolean, false}}};
constexpr JsonRecordShape register_request_expecting{"struct RegisterRequest", register_request_field};

// One shape serves four routes, so `code` and `password` are optional here. A route that needs one
// finds it missing later: the absent value becomes empty, and normalize_code or check_password
// refuses an empty value with its own sentence.
constexpr std::array<JsonMember, 3> code_request_field{{{"email", JsonKind::string, true},
                                                        {"code", JsonKind::string, false},
                                                        {"password", JsonKind::string, false}}};
constexpr JsonRecordShape code_request_expecting{"struct CodeRequest", code_request_field};

constexpr std::string_view register_path = "/register";
constexpr std::string_view verify_email_path = "/verify-email";
constexpr std::string_view resend_code_path = "/resend-code";
constexpr std::string_view forgot_password_path = "/forgot-password";
constexpr std::string_view reset_password_path = "/reset-password";

struct CodeRequest {
  std::string email;
  std::string code;  // empty when missing
  Secret password;   // empty when missing
};

// Anything but a JSON true counts as false, so a consent that was left out is never taken as
// given.
bool flag(const json& value) {
  return value.is_boolean() && value.get<bool>();
}

std::string text_or_empty(json& value) {
  return value.is_string() ? std::move(value.get_ref<std::string&>()) : "";
}

// The string's buffer is moved into the Secret instead of being copied, so `value` must not be
// read again.
Secret secret_or_empty(json& value) {
  return value.is_string() ? Secret(std::move(value.get_ref<std::string&>())) : Secret();
}

// The body of the four routes other than registration; the request's text is zeroed after.
CodeRequest extract_code_request(Request& request) {
  // The guard ends with this function, so the request text is already zeroed when the calling
  // route waits for the relay.
  const ScopedWipe wipe_request(request.body);
  JsonRecord record = read_json_body(request, code_request_expecting);
  constexpr auto at = [](std::string_view name) consteval {
    return member_position(code_request_field, name);
  };
  return CodeRequest{std::move(record[at("email")].get_ref<std::string&>()),
                     text_or_empty(record[at("code")]), secret_or_empty(record[at("password")])};
}

struct RegisterRequest {
  std::string email;  // as typed
  Secret password;    // empty when missing
  bool accept_terms = false;
  bool age_confirmed = false;
  bool marketing = false;
};

// The request is const here, so zeroing its text is left to register_account, which holds the
// guard.
RegisterRequest read_register_request(const Request& request) {
  JsonRecord record = read_json_body(request, register_request_expecting);
  // Being consteval, the name is turned into its position in the field array at compile time, with
  // no search at run time.
  constexpr auto at = [](std::string_view name) consteval {
    return member_position(register_request_field, name);
  };
  RegisterRequest input;
  input.password = secret_or_empty(record[at("password")]);
  input.email = std::move(record[at("email")].get_ref<std::string&>());
  input.accept_terms = flag(record[at("acceptTerms")]);
  input.age_confirmed = flag(record[at("ageConfirmed")]);
  input.marketing = flag(record[at("marketing")]);
  return input;
}

// One account request; a failure becomes 400 with its text.
// gcc12-coroutine: callers pass named paths and bodies
net::awaitable<json> request_or_refuse(const AppState& state, std::string_view path, json& body,
                                       bool prove_identity) {
  // Kept apart from the co_await so that the string copied from `path` is not a temporary within
  // it. The caller's `body` is moved from and spent.
  auto pending = account_request(*state.relay, std::string(path), std::move(body), prove_identity);
  auto outcome = co_await std::move(pending);
  if (!outcome) throw api_bad_request(std::move(outcome.error().text));
  co_return std::move(*outcome);
}

// A copy of the reply's member `name`, whatever JSON it is; null when it is missing.
json member_or_null(const json& reply, const char* name) {
  if (!reply.is_object()) return nullptr;
  const auto found = reply.find(name);
  return found == reply.end() ? json(nullptr) : *found;
}

// New code and forgotten password: the e-mail alone.
net::awaitable<Response> send_email_only(const AppState& state, Request& request, std::string_view path) {
  // A code or password sent along is read but goes no further, as the new body holds the e-mail
  // alone. `path` is a view kept across the co_await, so it must outlive the call; both callers
  // pass constants.
  const CodeRequest input = extract_code_request(request);
  json body = json::object();
  body["email"] = normalize_email(input.email);
  const json reply = co_await request_or_refuse(state, path, body, false);
  json answer = json::object();
  answer["message"] = member_or_null(reply, "message");
  answer["ok"] = true;
  co_return json_response(answer);
}

}  // namespace

net::awaitable<Response> register_account(const AppState& state, Request& request) {
  const ScopedWipe wipe_request(request.body);
  const RegisterRequest input = read_register_request(request);
  const Secret& password = input.password;
  // The order of the checks decides which sentence is shown: e-mail, password, terms, then age.
  // With a bad address and unaccepted terms, the user sees the one about the address.
  const std::string email = normalize_email(input.email);
  check_password(password.view());
  if (!input.accept_terms) throw api_bad_request("Please accept the Terms of Service and Privacy Policy.");
  if (!input.age_confirmed) throw api_bad_request("You must be 18 or older to use Vantorelle.");

  json body = json::object();
  // Both consents can be written as true because a false one has thrown above.
  body["acceptTerms"] = true;
  body["ageConfirmed"] = true;
  body["email"] = email;
  body["marketing"] = input.marketing;
  set_secret_member(body, "password", password.view());
  const json reply = co_await request_or_refuse(state, register_path, body, true);

  json answer = json::object();
  // The relay's spelling of the address wins; without one, the answer carries the trimmed,
  // lower-cased form and not what was typed.
  const std::string* given = find_string_member(reply, "email");
  answer["email"] = given != nullptr ? *given : email;
  answer["needsVerification"] = true;
  answer["ok"] = true;
  co_return json_response(answer);
}

net::awaitable<Response> verify_email(const AppState& state, Request& request) {
  const CodeRequest input = extract_code_request(request);
  json body = json::object();
  body["email"] = normalize_email(input.email);
  // A missing code arrives here as an empty string, which is not six digits, and so gives the 400
  // about the code.
  body["code"] = normalize_code(input.code);
  co_await request_or_refuse(state, verify_email_path, body, false);
  co_return json_response(json{{"ok", true}});
}

net::awaitable<Response> resend_code(const AppState& state, Request& request) {
  co_return co_await send_email_only(state, request, resend_code_path);
}

net::awaitable<Response> forgot_password(const AppState& state, Request& request) {
  co_return co_await send_email_only(state, request, forgot_password_path);
}

net::awaitable<Response> reset_password(const AppState& state, Request& request) {
  const CodeRequest input = extract_code_request(request);
  // Checked before the e-mail and code, so a request with all three empty is answered with "Enter
  // a password."
  check_password(input.password.view());
  json body = json::object();
  body["email"] = normalize_email(input.email);
  body["code"] = normalize_code(input.code);
  set_secret_member(body, "password", input.password.view());
  co_await request_or_refuse(state, reset_password_path, body, true);
  co_return json_response(json{{"ok", true}});
}

}  // namespace vt
