// The relay account API client against a scripted loopback relay: the identity proof before a
// password, the reply rules, the session rule of signed-in calls, and what is logged.
#include "relay/account_api.hpp"

#include "lib/base/lock_marks.hpp"
#include "machine/machine_id.hpp"
#include "relay/identity_proof.hpp"
#include "relay/relay_state.hpp"
#include "support/io_threads.hpp"
#include "support/log_capture.hpp"
#include "support/scripted_http_server.hpp"
#include "support/signed_in_host.hpp"
#include "support/taken_clock.hpp"
#include "support/temp_data_dir.hpp"
#include "support/test_relay_key.hpp"

#include <gtest/gtest.h>
#include <boost/url/parse.hpp>

#include <future>

namespace vt {
namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;
using test::ScriptedAnswer;
using test::ScriptedHttpServer;
using test::ScriptedRequest;

// How the scripted relay answers /identity.
enum class Identity { signed_reply, signed_with_status_500, other_key, other_nonce, bad_signature, html };

// Runs the client over real loopback HTTP: server_ answers through answer(), relay_ points at it
// and holds the public half of key_, and request() and call() run the client on io_ and wait for
// the outcome. Tests steer the replies with set_identity and set_answer, then read
// server_.requests() to see what was sent.
class AccountApiTest : public ::testing::Test {
 protected:
  // server_ must be built before relay_, whose address holds the port it was given. Members are
  // built in the order they are declared, so the order at the end of the class matters here.
  AccountApiTest()
      : server_([this](const ScriptedRequest& request) { return answer(request); }),
        relay_(make_relay("ws://127.0.0.1:" + std::to_string(server_.port()) + "/relay")) {}

  std::shared_ptr<RelayState> make_relay(const std::string& address,
                                         std::optional<StoredSession> session = {}) {
    // The test that lets a request time out runs its clock for the same 5 seconds; change both
    // together.
    HttpClientOptions http;
    http.total_timeout = 5s;
    return std::make_shared<RelayState>(io_.io().get_executor(), boost::urls::url(address), key_.public_key(),
                                        http, Bus::create(), Bus::create(), std::move(session),
                                        LinkState::signed_out());
  }

  ScriptedAnswer answer(const ScriptedRequest& request) {
    LockGuard lock(mutex_);
    if (request.path() == "/identity") {
      const auto url = boost::urls::parse_origin_form(request.target).value();
      const auto found = url.params().find("nonce");
      const std::string nonce = found != url.params().end() ? std::string((*found).value) : "";
      const json payload = {{"service", "vantorelle-relay"}};
      const auto now = test::unix_time_ms();
      switch (identity_) {
        case Identity::signed_reply:
          return ScriptedAnswer::json(200, dump_json(key_.signed_reply(payload, nonce, now)));
        case Identity::signed_with_status_500:
          return ScriptedAnswer::json(500, dump_json(key_.signed_reply(payload, nonce, now)));
        case Identity::other_key:
          return ScriptedAnswer::json(200, dump_json(impostor_.signed_reply(payload, nonce, now)));
        case Identity::other_nonce:
          // Signed with the real key but for another nonce, as when an old reply is sent again, so
          // the signature alone would pass.
          return ScriptedAnswer::json(
              200, dump_json(key_.signed_reply(payload, "recorded-for-another-request", now)));
        case Identity::bad_signature: {
          json reply = key_.signed_reply(payload, nonce, now);
          // Changes the payload after it was signed, so the signature no longer covers what is
          // sent.
          reply["payload"]["service"] = "changed after signing";
          return ScriptedAnswer::json(200, dump_json(reply));
        }
        case Identity::html:
          return ScriptedAnswer::reply(502, {{"content-type", "text/html"}}, "<html>Bad gateway</html>");
      }
    }
    // The answer is not used up: it serves each later request other than /identity until
    // set_answer replaces it. Before the first set_answer the reply is a plain success.
    return next_answer_ ? *next_answer_ : ScriptedAnswer::json(200, R"({"message":"Done."})");
  }

  void set_identity(Identity identity) {
    LockGuard lock(mutex_);
    identity_ = identity;
  }
  void set_answer(ScriptedAnswer answer) {
    LockGuard lock(mutex_);
    next_answer_ = std::move(answer);
  }

  // Sends a request that needs no session, through relay or, when that is null, through relay_. If
  // io_.run gives back nothing, the text (hung) takes the place of an outcome, so the test fails
  // with a readable difference.
  AccountOutcome request(const std::string& path, json body, bool prove, RelayState* relay = nullptr) {
    auto outcome = io_.run(account_request(relay ? *relay : *relay_, path, std::move(body), prove));
    return outcome ? std::move(*outcome)
                   : AccountOutcome(boost::system::in_place_error, AccountFailure{"(hung)"});
  }
  AccountOutcome call(const std::string& path, json body, bool prove) {
    auto outcome = io_.run(account_call(*relay_, path, std::move(body), prove));
    return outcome ? std::move(*outcome)
                   : AccountOutcome(boost::system::in_place_error, AccountFailure{"(hung)"});
  }

  void sign_in(std::string token, std::int64_t expires_in_ms) {
    test::hold_session(*relay_, token, test::unix_time_ms() + expires_in_ms, false);
  }

  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) out.push_back(r.path());
    return out;
  }

  // Gives text for a success too, so that comparing it with an expected error fails and prints the
  // reply, instead of asking a success for its error.
  static std::string failure_text(const AccountOutcome& outcome) {
    return outcome ? "(succeeded: " + dump_json(*outcome) + ")" : outcome.error().text;
  }

  test::TempDataDir data_dir_;
  test::IoThreads io_;
  test::TestSigningKey key_;
  test::TestSigningKey impostor_{"00000000000000000000000000000000000000000000000000000000000000ff"};
  Mutex mutex_;
  Identity identity_ GUARDED_BY(mutex_) = Identity::signed_reply;
  std::optional<ScriptedAnswer> next_answer_ GUARDED_BY(mutex_);
  // Declared after the keys, mutex_ and the two settings that answer() reads, so it is built after
  // them and destroyed before them.
  ScriptedHttpServer server_;
  std::shared_ptr<RelayState> relay_;
};

TEST_F(AccountApiTest, AccountAddressesFollowTheRelayAddress) {
  // wss becomes https and ws becomes http, and the path and query are replaced. A port is left out
  // only where it is the default of the new scheme: 443 goes with https and 80 with http, but 443
  // with http stays.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"wss://relay.example:443/relay?v=2", "https://relay.example/register"},
      {"wss://relay.example/relay", "https://relay.example/register"},
      {"wss://relay.example:8443/relay", "https://relay.example:8443/register"},
      {"ws://127.0.0.1:9000/relay", "http://127.0.0.1:9000/register"},
      {"ws://localhost:80/relay", "http://localhost/register"},
      {"ws://[::1]:443/relay", "http://[::1]:443/register"},
  };
  for (const auto& [relay, expected] : cases)
    EXPECT_EQ(relay_https_url(*make_relay(relay), "/register").buffer(), expected) << relay;
}

TEST_F(AccountApiTest, ProofComesFirstThenThePasswordIsPosted) {
  const json body = {{"email", "a@example.com"},
                     {"password", "hunter2"},
                     {"acceptTerms", true},
                     {"ageConfirmed", true},
                     {"marketing", false}};
  const auto outcome = request("/register", body, true);

  ASSERT_TRUE(outcome) << failure_text(outcome);
  EXPECT_EQ(*outcome, json({{"message", "Done."}}));
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path(), "/identity");
  const std::string nonce_prefix = "/identity?nonce=";
  ASSERT_EQ(requests[0].target.substr(0, nonce_prefix.size()), nonce_prefix);
  EXPECT_EQ(requests[0].target.size(), nonce_prefix.size() + 32);
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, "/register");
  EXPECT_EQ(requests[1].header("content-type"), "application/json");
  EXPECT_EQ(
      requests[1].body,
      R"({"acceptTerms":true,"ageConfirmed":true,"email":"a@example.com","marketing":false,"password":"hunter2"})");
  EXPECT_FALSE(requests[1].header("x-machine-id"));
}

TEST_F(AccountApiTest, NoPasswordLeavesWhenTheProofFails) {
  const std::vector<std::pair<Identity, std::string>> cases = {
      {Identity::other_key, "the relay's signature is invalid, so this is not the real Vantorelle server"},
      {Identity::bad_signature,
       "the relay's signature is invalid, so this is not the real Vantorelle server"},
      {Identity::other_nonce, "the relay's reply does not match this request (possible replay)"},
      {Identity::html, "the server could not prove it is Vantorelle, so your password was not sent"},
  };
  for (const auto& [identity, text] : cases) {
    set_identity(identity);
    // server_ keeps the requests of earlier rows, so each row counts from here. Exactly one more,
    // and that one to /identity, shows that the POST with the password was not sent.
    const auto before = server_.requests().size();
    const auto outcome =
        request("/reset-password", {{"email", "a@example.com"}, {"code", "1"}, {"password", "pw"}}, true);
    EXPECT_EQ(failure_text(outcome), text);
    const auto requests = server_.requests();
    ASSERT_EQ(requests.size(), before + 1) << text;
    EXPECT_EQ(requests.back().path(), "/identity");
  }

  // The same rule for a signed-in call: the session is good for another hour, so it is the failed
  // proof that stops the call and not the session check.
  sign_in("session-token", 3'600'000);
  set_identity(Identity::other_key);
  const auto outcome = call("/account/delete-request", {{"password", "pw"}}, true);
  EXPECT_EQ(failure_text(outcome),
            "the relay's signature is invalid, so this is not the real Vantorelle server");
  EXPECT_EQ(paths().back(), "/identity");
}

TEST_F(AccountApiTest, IdentityProofIsJudgedWhateverTheStatus) {
  // A status of 500 with a valid signature still counts as proof, since the signature over the
  // nonce is what shows who answered.
  set_identity(Identity::signed_with_status_500);
  auto proof = io_.run(prove_relay_identity(*relay_, "n0nce-n0nce-n0nce-n0nce-n0nce-12"));
  ASSERT_TRUE(proof);
  EXPECT_TRUE(*proof) << proof->error().message();
  EXPECT_EQ(server_.requests().back().target, "/identity?nonce=n0nce-n0nce-n0nce-n0nce-n0nce-12");

  // A relay that signs with another key than the one this state holds is refused.
  set_identity(Identity::other_key);
  proof = io_.run(prove_relay_identity(*relay_, "n0nce-n0nce-n0nce-n0nce-n0nce-12"));
  ASSERT_TRUE(proof);
  EXPECT_FALSE(*proof);
}

TEST_F(AccountApiTest, RepliesWithAnErrorStatusGiveTheRelaysTextCutOrTheFallback) {
  const std::string ascii_301(301, 'x');
  std::string accented_300;
  // Two bytes a letter, so 600 bytes in all. This text must come through whole while 301
  // single-byte letters lose one: the limit counts characters, and a cut at byte 300 would keep
  // only 150 of these.
  for (int i = 0; i < 300; ++i) accented_300 += "\xC3\xA9";  // é
  struct Case {
    ScriptedAnswer answer;
    std::string expected;
  };
  // The relay's text is used only when the body is a JSON object whose error is a string; a number
  // there, an array, HTML or an empty body gives the fixed text. A redirect counts as a failure
  // just like a 4xx or 5xx.
  const std::vector<Case> cases = {
      {ScriptedAnswer::json(400, dump_json({{"error", ascii_301}})), std::string(300, 'x')},
      {ScriptedAnswer::json(400, dump_json({{"error", accented_300}})), accented_300},
      {ScriptedAnswer::json(409, R"({"error":"Confirm your e-mail address first."})"),
       "Confirm your e-mail address first."},
      {ScriptedAnswer::json(400, R"({"error":5})"), "The request failed."},
      {ScriptedAnswer::json(400, R"(["error"])"), "The request failed."},
      {ScriptedAnswer::reply(502, {{"content-type", "text/html"}}, "<html>Bad gateway</html>"),
       "The request failed."},
      {ScriptedAnswer::reply(500, {}, ""), "The request failed."},
      {ScriptedAnswer::reply(302, {{"location", "https://elsewhere.example/"}}, ""), "The request failed."},
  };
  for (const auto& c : cases) {
    set_answer(c.answer);
    EXPECT_EQ(failure_text(request("/verify-email", {{"email", "a@example.com"}, {"code", "123456"}}, false)),
              c.expected);
  }
}

TEST_F(AccountApiTest, SuccessfulRepliesThatAreNotJsonAreNull) {
  // A body that is not JSON is no failure as long as the status is a success, so callers must be
  // ready for null in place of an object.
  for (const auto& answer : {ScriptedAnswer::reply(200, {}, ""), ScriptedAnswer::reply(204, {}, ""),
                             ScriptedAnswer::reply(200, {{"content-type", "text/html"}}, "<p>ok</p>")}) {
    set_answer(answer);
    const auto outcome = request("/resend-code", {{"email", "a@example.com"}}, false);
    ASSERT_TRUE(outcome) << failure_text(outcome);
    EXPECT_TRUE(outcome->is_null());
  }
}

TEST_F(AccountApiTest, PathsOutsideEachListSendNothing) {
  sign_in("session-token", 3'600'000);
  // The two lists are separate: /register is open to request() but not to call(), and
  // /account/status the other way round. Matching is exact, so a slash too many or too few is
  // refused.
  for (const std::string path :
       {"/login", "/logout", "/identity", "/account/status", "/register/", "register"})
    EXPECT_EQ(failure_text(request(path, json::object(), true)), "unknown account request") << path;
  for (const std::string path : {"/register", "/logout", "/account/status/", "/account/delete"})
    EXPECT_EQ(failure_text(call(path, json::object(), true)), "unknown account request") << path;
  // Proof was asked for, yet not even /identity was fetched: the path is checked before anything
  // is sent.
  EXPECT_EQ(server_.connections(), 0u);
}

TEST_F(AccountApiTest, SignedInCallsNeedAValidSessionAndLeaveItAsItIs) {
  EXPECT_EQ(failure_text(call("/account/status", json::object(), false)),
            "Your session ended. Sign in again.");

  sign_in("nearly-expired", 30'000);  // less than a minute left
  EXPECT_EQ(failure_text(call("/account/delete-cancel", json::object(), false)),
            "Your session ended. Sign in again.");
  EXPECT_EQ(server_.connections(), 0u);
  const auto held = relay_->session();
  ASSERT_TRUE(held);
  EXPECT_EQ(held->token.view(), "nearly-expired");
}

TEST_F(AccountApiTest, SignedInCallsCarryTheSessionTokenAndTheMachineId) {
  sign_in("the-real-token", 3'600'000);
  set_answer(ScriptedAnswer::json(200, R"({"deleteAfter":1767225600000})"));
  // The body brings its own token and machineId. Both have to be replaced by those of the session
  // and the machine, or a caller could speak for another session.
  const auto outcome = call("/account/delete-confirm",
                            {{"code", "424242"}, {"token", "forged"}, {"machineId", "forged"}}, false);

  ASSERT_TRUE(outcome) << failure_text(outcome);
  EXPECT_EQ((*outcome)["deleteAfter"], 1767225600000);
  const std::string& id = machine_id();
  ASSERT_EQ(id.size(), 32u);
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/account/delete-confirm");
  EXPECT_EQ(requests[0].header("x-machine-id"), id);
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].body, R"({"code":"424242","machineId":")" + id + R"(","token":"the-real-token"})");

  // With a proof asked for, /identity goes first.
  const auto proved = call("/account/delete-request", {{"password", "pw"}}, true);
  ASSERT_TRUE(proved) << failure_text(proved);
  EXPECT_EQ(paths(),
            (std::vector<std::string>{"/account/delete-confirm", "/identity", "/account/delete-request"}));
}

TEST_F(AccountApiTest, BodyBytesAreCompactSortedAndTheBodysStringsAreWiped) {
  json body = {{"password", "correct horse battery staple"},
               {"email", "a@example.com"},
               {"nested", {{"token", "abc"}, {"list", {"x", 1}}}}};
  // body is passed by reference and changed: once its text is in the Secret, its strings are
  // emptied, those in nested objects and arrays too, while member names and numbers stay. The same
  // body cannot be used for a second request.
  const Secret bytes = account_body_bytes(body);
  EXPECT_EQ(
      bytes.view(),
      R"({"email":"a@example.com","nested":{"list":["x",1],"token":"abc"},"password":"correct horse battery staple"})");
  EXPECT_EQ(body, json({{"password", ""}, {"email", ""}, {"nested", {{"token", ""}, {"list", {"", 1}}}}}));
}

// Adds log capture to the fixture. log_ is built after the whole base part, and warnings() picks
// from it only the WARN lines of the relay target, so other log output does not upset the counts.
class UnreachableRelayTest : public AccountApiTest {
 protected:
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& line : log_.lines())
      if (line.find(" WARN vantorelle_server::relay: ") != std::string::npos) out.push_back(line);
    return out;
  }

  test::LogCapture log_;
};

TEST_F(UnreachableRelayTest, NoReplyGivesTheUnreachableTextsAndOneWarningEach) {
  const auto nobody = make_relay("ws://127.0.0.1:" + std::to_string(test::closed_port()) + "/relay");

  // With proof the first thing to fail is the identity request, which has its own wording; the
  // request without proof further down fails in the POST and gets the longer text.
  EXPECT_EQ(failure_text(
                request("/register", {{"email", "a@example.com"}, {"password", "pw"}}, true, nobody.get())),
            "could not reach Vantorelle");
  auto lines = warnings();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("relay: could not reach Vantorelle error=\"Connection refused\""),
            std::string::npos)
      << lines[0];

  EXPECT_EQ(failure_text(request("/forgot-password", {{"email", "a@example.com"}}, false, nobody.get())),
            "Could not reach Vantorelle. Check your internet connection.");
  lines = warnings();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("relay: Could not reach Vantorelle. Check your internet connection. error="),
            std::string::npos)
      << lines[1];

  // Replies with an error status are not logged.
  set_answer(ScriptedAnswer::json(400, R"({"error":"Invalid code."})"));
  EXPECT_EQ(failure_text(request("/verify-email", {{"email", "a@example.com"}, {"code", "1"}}, false)),
            "Invalid code.");
  EXPECT_EQ(warnings().size(), 2u);
}

TEST_F(UnreachableRelayTest, ARelayThatNeverAnswersRunsIntoTheClientsLimit) {
  // Takes the request and then keeps the connection open without a reply, so the client's time
  // limit has to end the wait.
  ScriptedHttpServer silent([](const ScriptedRequest&) {
    ScriptedAnswer nothing;
    nothing.hold_open = true;
    return nothing;
  });
  auto relay = make_relay("ws://127.0.0.1:" + std::to_string(silent.port()) + "/relay");
  // In place before the request starts, so that the request's time limit is counted on the clock
  // that run_out moves.
  test::TakenClock clock;
  // request() blocks until there is an outcome, so it runs on another thread while this one moves
  // the clock. The future of std::async waits for its task when destroyed, and as it is declared
  // after clock, relay and silent, it does so before they go away.
  auto outcome = std::async(std::launch::async, [&] {
    return request("/resend-code", {{"email", "a@example.com"}}, false, relay.get());
  });
  ASSERT_TRUE(clock.run_out(5s));
  EXPECT_EQ(failure_text(outcome.get()), "Could not reach Vantorelle. Check your internet connection.");
  const auto lines = warnings();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("error=\"the request timed out\""), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace vt
