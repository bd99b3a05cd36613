/*
 * Plays the account server for tests, with accounts, sessions and pending deletions held in
 * memory. answer() checks method and body, then routes by path: login() turns an email and
 * password into a token, and signed_in_call() follows that token back to its account. Accounts are
 * keyed by lower-case email and sessions map a token to that same key, so both sides must go
 * through lower_ascii(). Identity and successful login replies are signed over the nonce the
 * client sent. Tests prepare the state with add_account(), set_session_length() and
 * queue_login_session().
 */
#include "fakes/fake_account_api.hpp"

#include "lib/base/random.hpp"

#include <algorithm>
#include <array>

namespace vt::test {

namespace {

// Seven days, 604,800,000 ms, in the same unit as unix_time_ms().
constexpr std::int64_t deletion_delay_ms = 7LL * 24 * 60 * 60 * 1000;
constexpr std::string_view session_ended = "Your session ended. Sign in again.";

std::string lower_ascii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return text;
}

// A member of another type counts as missing, so callers can answer 400 where get() would throw.
std::optional<std::string> string_member(const json& body, const char* name) {
  const auto found = body.find(name);
  if (found == body.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

FakeReply invalid_request() {
  return FakeReply::error_reply(400, "Invalid request.");
}

FakeReply ok() {
  return FakeReply::json_reply({{"ok", true}});
}

}  // namespace

bool FakeAccountApi::serves(std::string_view path) {
  static constexpr std::array<std::string_view, 12> paths = {"/identity",
                                                             "/login",
                                                             "/logout",
                                                             "/register",
                                                             "/verify-email",
                                                             "/resend-code",
                                                             "/forgot-password",
                                                             "/reset-password",
                                                             "/account/status",
                                                             "/account/delete-request",
                                                             "/account/delete-confirm",
                                                             "/account/delete-cancel"};
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// Replaces an account already held under the same email in any letter case, including its pending
// deletion.
void FakeAccountApi::add_account(std::string email, std::string password, bool confirmed) {
  LockGuard lock(mutex_);
  accounts_[lower_ascii(std::move(email))] = Account{std::move(password), confirmed, false, std::nullopt};
}

// Applies to later logins only; tokens already given out keep their expiresAt. A negative length
// gives a session that has expired on arrival.
void FakeAccountApi::set_session_length(std::chrono::milliseconds length) {
  LockGuard lock(mutex_);
  session_length_ = length;
}

// Each payload serves one login, in the order queued.
void FakeAccountApi::queue_login_session(json payload) {
  LockGuard lock(mutex_);
  login_sessions_.push_back(std::move(payload));
}

std::optional<std::string> FakeAccountApi::account_of(std::string_view token) const {
  LockGuard lock(mutex_);
  const auto found = sessions_.find(token);
  if (found == sessions_.end()) return std::nullopt;
  return found->second;
}

// True only for tokens that a logout has named; a token that was never issued is not reported as
// ended.
bool FakeAccountApi::token_ended(std::string_view token) const {
  LockGuard lock(mutex_);
  return ended_.contains(token);
}

FakeReply FakeAccountApi::answer(const FakeRequest& request) {
  // Handled before the checks below because it is a GET with its nonce in the query, while the
  // other paths take a POST with a JSON object.
  if (request.path == "/identity") {
    if (request.method != "GET") return FakeReply::error_reply(405, "Method not allowed.");
    return identity(request);
  }
  if (request.method != "POST") return FakeReply::error_reply(405, "Method not allowed.");
  const auto body = request.json_body();
  if (!body || !body->is_object()) return invalid_request();

  if (request.path == "/login") return login(*body);
  if (request.path == "/logout") {
    // Logging out succeeds even without a token or with an unknown one. A token that is given is
    // noted as ended either way.
    if (auto token = string_member(*body, "token")) {
      sessions_.erase(*token);
      ended_.insert(*token);
    }
    return ok();
  }
  if (request.path == "/register") return register_account(*body);
  // From here on, a path that is none of those named falls through to the password reset at the
  // end, so callers should ask serves() first.
  if (request.path.starts_with("/account/")) return signed_in_call(request, *body);

  const auto email = string_member(*body, "email");
  if (!email) return invalid_request();
  // May be null. The next two replies do not use it and so read the same whether or not the
  // account exists.
  Account* account = find(*body);
  if (request.path == "/resend-code")
    return FakeReply::json_reply({{"message", "We sent a new code to " + *email + "."}});
  if (request.path == "/forgot-password")
    return FakeReply::json_reply(
        {{"message", "If an account exists for " + *email + ", we sent it a code."}});

  // /verify-email and /reset-password: both need the e-mailed code.
  if (!account) return FakeReply::error_reply(400, "There is no account with this email.");
  // One fixed code serves every account. A missing code compares unequal and is refused as well.
  if (string_member(*body, "code") != fake_email_code)
    return FakeReply::error_reply(400, "That code is not right.");
  if (request.path == "/verify-email") {
    account->confirmed = true;
    return ok();
  }
  const auto password = string_member(*body, "password");
  if (!password || password->empty()) return invalid_request();
  account->password = *password;
  return ok();
}

FakeReply FakeAccountApi::identity(const FakeRequest& request) {
  const auto nonce = request.query_value("nonce");
  if (!nonce || nonce->empty()) return FakeReply::error_reply(400, "A nonce is required.");
  return FakeReply::json_reply(key_.signed_reply({{"relay", "vantorelle-fakes"}}, *nonce, unix_time_ms()));
}

FakeReply FakeAccountApi::login(const json& body) {
  const auto email = string_member(body, "email");
  const auto password = string_member(body, "password");
  const auto nonce = string_member(body, "clientNonce");
  if (!email || !password || !nonce || !string_member(body, "machineId")) return invalid_request();
  // A queued payload goes out before any password check, so any email and password get it. Its
  // token, if it has one, is tied to the email given even when no such account exists; the
  // /account/ calls then answer 401.
  if (!login_sessions_.empty()) {
    json payload = std::move(login_sessions_.front());
    login_sessions_.pop_front();
    if (const auto token = payload.is_object() ? string_member(payload, "token") : std::nullopt)
      sessions_[*token] = lower_ascii(*email);
    return FakeReply::json_reply(key_.signed_reply(payload, *nonce, unix_time_ms()));
  }
  // An unknown email and a wrong password get the same reply. Confirmation is checked after the
  // password, so needsVerification reaches only those who know it.
  const Account* account = find(body);
  if (!account || account->password != *password)
    return FakeReply::error_reply(401, "Wrong email or password.");
  if (!account->confirmed)
    return FakeReply::json_reply(
        {{"error", "Confirm your email address first."}, {"needsVerification", true}}, 403);

  std::string token = random_token();
  sessions_[token] = lower_ascii(*email);
  // Read once, so that the expiry and the signed time start from the same moment. The expiry is
  // only told to the client; signed_in_call() does not compare it with the clock.
  const std::int64_t now = unix_time_ms();
  const json payload = {{"account", {{"email", lower_ascii(*email)}}},
                        {"expiresAt", now + session_length_.count()},
                        {"token", token}};
  return FakeReply::json_reply(key_.signed_reply(payload, *nonce, now));
}

FakeReply FakeAccountApi::register_account(const json& body) {
  const auto email = string_member(body, "email");
  const auto password = string_member(body, "password");
  if (!email || !password || email->find('@') == std::string::npos || password->empty())
    return invalid_request();
  // Only a literal true passes: a missing member reads as null, and the text "true" is refused
  // too.
  if (body.value("acceptTerms", json()) != true || body.value("ageConfirmed", json()) != true)
    return FakeReply::error_reply(400, "Accept the terms and confirm your age to register.");
  const std::string key = lower_ascii(*email);
  if (accounts_.contains(key))
    return FakeReply::error_reply(409, "An account with this email already exists.");
  // Starts unconfirmed, so login answers 403 until /verify-email has taken the code.
  accounts_[key] = Account{*password, false, false, std::nullopt};
  return FakeReply::json_reply({{"email", key}});
}

FakeReply FakeAccountApi::signed_in_call(const FakeRequest& request, const json& body) {
  const auto token = string_member(body, "token");
  const auto machine = string_member(body, "machineId");
  // The machine id must be sent twice, in the header and in the body, and both must agree.
  if (!token || !machine || request.header("x-machine-id") != machine) return invalid_request();
  const auto session = sessions_.find(*token);
  if (session == sessions_.end()) return FakeReply::error_reply(401, session_ended);
  const auto account = accounts_.find(session->second);
  if (account == accounts_.end()) return FakeReply::error_reply(401, session_ended);
  Account& held = account->second;

  // Reads the account when called, so the confirm reply below shows the time just set; null means
  // that no deletion is pending.
  const auto delete_after = [&] { return held.delete_after ? json(*held.delete_after) : json(nullptr); };
  if (request.path == "/account/status") return FakeReply::json_reply({{"deleteAfter", delete_after()}});
  if (request.path == "/account/delete-request") {
    if (string_member(body, "password") != held.password)
      return FakeReply::error_reply(400, "Wrong password.");
    held.deletion_requested = true;
    return ok();
  }
  if (request.path == "/account/delete-confirm") {
    if (!held.deletion_requested) return FakeReply::error_reply(400, "Ask for a deletion code first.");
    if (string_member(body, "code") != fake_email_code)
      return FakeReply::error_reply(400, "That code is not right.");
    // Clearing the request makes each one good for a single confirmation; a second confirm gets
    // 400 until a new request is made. Only the time is stored here, and the account stays usable.
    held.deletion_requested = false;
    held.delete_after = unix_time_ms() + deletion_delay_ms;
    return FakeReply::json_reply({{"deleteAfter", delete_after()}, {"ok", true}});
  }
  // /account/delete-cancel
  held.deletion_requested = false;
  // Cancelling drops both an unconfirmed request and a scheduled deletion, and succeeds when there
  // is neither.
  held.delete_after.reset();
  return ok();
}

// Null when the email is missing or unknown; the lookup ignores letter case.
FakeAccountApi::Account* FakeAccountApi::find(const json& body) {
  const auto email = string_member(body, "email");
  if (!email) return nullptr;
  const auto found = accounts_.find(lower_ascii(*email));
  return found == accounts_.end() ? nullptr : &found->second;
}

}  // namespace vt::test
