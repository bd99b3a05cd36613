// Sign-in, sign-out, the account summary and the link retry, against the fake relay services.
#include "auth/auth_host.hpp"
#include "lib/base/file_lock.hpp"
#include "machine/entropy.hpp"
#include "machine/machine_id.hpp"
#include "machine/protected_file.hpp"
#include "platform/protected_store.hpp"
#include "relay/stored_session.hpp"
#include "support/log_capture.hpp"
#include "support/taken_clock.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

namespace vt::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Signs in, signs out, reads the account summary and retries the link on a running host, and
// follows one session through the places that hold it: the relay state in memory, the protected
// session file, and the requests and link handshakes the fakes recorded. A successful login passes
// the input checks, proves the server, sends the password, then keeps the session and opens the
// link with its token. The link comes up separately from the login reply, so tests wait for it,
// with a limit, before they look at it.
constexpr std::string_view enter_credentials = R"({"error":"Enter your email and password."})";
constexpr std::string_view no_session = R"({"error":"Vantorelle returned no session."})";

class AuthSignInTest : public AuthHostTest {
 protected:
  // Reads the file and not the session in memory, so it shows what a restarted host would find. A
  // file that cannot be loaded or parsed gives no value.
  std::optional<StoredSession> remembered() {
    auto plain = load_protected("relay-session.dat", SESSION_ENTROPY);
    if (!plain) return std::nullopt;
    return parse_stored_session(plain->view());
  }

  std::optional<std::int64_t> held_expiry() {
    const auto held = relay().session();
    if (!held) return std::nullopt;
    return held->expiresAt;
  }

  // The placeholder differs from the empty text, so a session without an e-mail can be told from
  // no session.
  std::string held_email() {
    const auto held = relay().session();
    return held ? held->email : "(none)";
  }

  // Unlike sign_in() of the base class, this creates no account and checks no status, so a test
  // can use it for refused logins too.
  HttpReply login(const std::string& email, const std::string& password, bool remember = false) {
    return post_json("/api/auth/login",
                     json{{"email", email}, {"password", password}, {"remember_me", remember}});
  }
};

TEST_F(AuthSignInTest, RememberedSignInProvesFirstStoresTheSessionAndGoesOnline) {
  // Made before the first login, so that the search for the password and the token at the end
  // covers the whole run.
  LogCapture log;
  accounts().add_account("streamer@example.test", "p4ss word");
  const auto reply = login("  Streamer@Example.test\t", "p4ss word", true);
  ASSERT_EQ(reply.status, 200u) << reply.body;
  // The reply shows the account's address in lower case, although the typed capitals are what the
  // relay received.
  EXPECT_EQ(reply.body, R"({"displayName":"streamer@example.test","email":"streamer@example.test"})");

  // The identity proof, then the password, with the same nonce; the typed capitals are kept.
  const auto requests = accounts().requests();
  // A hard stop, since the two entries are read by index below.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/identity");
  const std::string nonce = requests[0].query_value("nonce").value_or("");
  EXPECT_EQ(nonce.size(), 32u);
  EXPECT_EQ(requests[1].path, "/login");
  EXPECT_EQ(requests[1].header("content-type"), "application/json");
  // For a login the machine id travels in the body and not as a header, unlike the account
  // deletion calls.
  EXPECT_FALSE(requests[1].header("x-machine-id"));
  EXPECT_EQ(requests[1].body, R"({"clientNonce":")" + nonce +
                                  R"(","email":"Streamer@Example.test","machineId":")" + machine_id() +
                                  R"(","password":"p4ss word","remember":true})");

  // The file holds the session the fake issued; the link uses the same token and goes online.
  const std::string token = held_token();
  EXPECT_EQ(accounts().account_of(token), "streamer@example.test");
  const auto stored = remembered();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->token.view(), token);
  EXPECT_EQ(stored->email, "streamer@example.test");
  EXPECT_TRUE(stored->remember);
  const auto handshake = fakes_.relay().wait_for_handshake();
  ASSERT_TRUE(handshake);
  EXPECT_EQ(handshake->header("authorization"), "Session " + token);
  // The summary below includes the link state, so it can only be compared once the link is online.
  ASSERT_TRUE(wait_for_state(LinkState::Kind::online));

  const auto account = get("/api/account");
  EXPECT_EQ(account.status, 200u);
  EXPECT_EQ(account.body,
            R"({"availability":{"maintenance":null,"update":null},"displayName":"streamer@example.test",)"
            R"("email":"streamer@example.test","link":{"state":"online"},)"
            R"("serverIdentity":"9f209792a26735b8ec0fdbf6eb116a33"})");

  // After a restart the remembered session signs in again with the same token.
  start_host();
  EXPECT_EQ(get("/api/account").status, 200u);
  // The fakes outlive the host and keep counting, so the restarted host's handshake is the second
  // one.
  const auto again = fakes_.relay().wait_for_handshake(hang_limit, 2);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->header("authorization"), "Session " + token);
  EXPECT_TRUE(wait_for_state(LinkState::Kind::online));

  // Covers both runs of the host: neither the password nor the session token may appear in a log
  // line.
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.find("p4ss word"), std::string::npos) << line;
    EXPECT_EQ(line.find(token), std::string::npos) << line;
  }
}

TEST_F(AuthSignInTest, SignInNotRememberedRemovesTheFileAndDoesNotSurviveARestart) {
  accounts().add_account("streamer@example.test", "pw");
  // The first login only puts a file in place. The second, not remembered, must remove it, or the
  // next start would sign in from the old file.
  ASSERT_EQ(login("streamer@example.test", "pw", true).status, 200u);
  ASSERT_TRUE(std::filesystem::exists(session_file()));
  ASSERT_EQ(login("streamer@example.test", "pw", false).status, 200u);
  EXPECT_FALSE(std::filesystem::exists(session_file()));
  EXPECT_EQ(get("/api/account").status, 200u);

  // The session was only in memory by now, so the new host on the same folder has none.
  start_host();
  const auto account = get("/api/account");
  EXPECT_EQ(account.status, 401u);
  EXPECT_EQ(account.body, R"({"error":"Not signed in."})");
}

// Another copy stopped while it holds the key lock (SIGSTOP, a debugger) costs one lock wait in
// all: the machine id's save only tries the lock, the key file step after the first wait only
// tries it too, and so does every later step of the run. The sign-in holds, not remembered.
TEST_F(AuthSignInTest, ASignInBesideACopyStoppedWithTheKeyLockAnswersWithinOneLockWait) {
  accounts().add_account("streamer@example.test", "p4ss word");
  fs::create_directories(data_.key_file().parent_path());
  // The test plays the stopped copy itself. It takes the key lock exclusively and keeps it until
  // the test ends, so no step of either login can get it.
  auto stopped_copy = FileLock::open(key_lock_file_for(data_.key_file()));
  ASSERT_TRUE(stopped_copy);
  ASSERT_TRUE(stopped_copy->try_exclusive());
  // Has to exist before the login starts, so that the lock wait is measured by this clock.
  TakenClock clock;
  // Runs on its own thread because this one has to move the clock while the login is waiting.
  auto first =
      std::async(std::launch::async, [&] { return login("streamer@example.test", "p4ss word", true); });
  ASSERT_TRUE(clock.run_out(30s));
  // A real time limit: a login that started a second lock wait would not be ready, as the clock is
  // moved only once.
  ASSERT_EQ(first.wait_for(20s), std::future_status::ready) << "it waits for the lock again";
  EXPECT_EQ(first.get().status, 200u);
  // The answer is 200 and yet there is no file: without the key lock the session lives in memory
  // only.
  EXPECT_FALSE(fs::exists(session_file()));

  // Without a wait at all, the clock left as it is.
  auto again =
      std::async(std::launch::async, [&] { return login("streamer@example.test", "p4ss word", true); });
  ASSERT_EQ(again.wait_for(20s), std::future_status::ready) << "it waits for the lock again";
  EXPECT_EQ(again.get().status, 200u);
  EXPECT_EQ(held_email(), "streamer@example.test");
}

TEST_F(AuthSignInTest, InputOutOfBoundsIsRefusedBeforeAnythingIsSent) {
  const std::string relay_refusal = R"({"error":"Wrong email or password."})";  // the check passed
  struct Case {
    std::string email;
    std::string password;
    std::string expected;
  };
  // The e-mail limit counts bytes after trimming: 2 + 253 = 255 is refused, while 2 + 252 = 254
  // passes although a space and a three-byte space surround it. Passwords pass from 1 to 1024
  // bytes, blanks included.
  const std::vector<Case> cases = {
      {"a@" + std::string(253, 'b'), "pw", std::string(enter_credentials)},   // 255 bytes
      {" a@" + std::string(252, 'b') + "\xe3\x80\x80", "pw", relay_refusal},  // 254 once trimmed
      {"streamer.example.test", "pw", std::string(enter_credentials)},
      {" \t ", "pw", std::string(enter_credentials)},
      {"a@b", "", std::string(enter_credentials)},
      {"a@b", std::string(1025, 'p'), std::string(enter_credentials)},
      {"a@b", std::string(1024, 'p'), relay_refusal},
      {"a@b", "   ", relay_refusal},  // never trimmed
  };
  for (const auto& c : cases) {
    // Requests pile up over the rows, so each row compares with its own starting count.
    const auto before = accounts().requests().size();
    const auto reply = login(c.email, c.password);
    EXPECT_EQ(reply.status, 401u) << c.email;
    EXPECT_EQ(reply.body, c.expected) << c.email;
    // Both kinds of refusal answer 401. Whether anything was sent tells the host's own check from
    // the relay's refusal; no account exists here, so the relay refuses whatever gets through.
    EXPECT_EQ(accounts().requests().size() > before, c.expected == relay_refusal) << c.email;
  }
}

TEST_F(AuthSignInTest, UnreadableBodiesGetThePlainRefusals) {
  // No content type gives 415, JSON that breaks off 400, and a missing or wrongly typed member
  // 422.
  const std::vector<std::tuple<std::vector<std::string>, std::string, unsigned>> cases = {
      {{}, R"({"email":"a@b","password":"pw"})", 415},
      {{"Content-Type: application/json"}, R"({"email":"a@b",)", 400},
      {{"Content-Type: application/json"}, R"({"email":"a@b"})", 422},
      {{"Content-Type: application/json"}, R"({"email":1,"password":"pw"})", 422},
      {{"Content-Type: application/json"}, R"({"email":"a@b","password":"pw","remember_me":"yes"})", 422},
  };
  for (const auto& [headers, body, status] : cases) {
    const auto reply = send("POST", "/api/auth/login", headers, body);
    EXPECT_EQ(reply.status, status) << body;
    // These refusals are plain text, while the login handler's own errors are JSON objects.
    EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8") << body;
  }
  EXPECT_TRUE(accounts().requests().empty());
}

TEST_F(AuthSignInTest, RelayRefusalsAndRejectedRepliesChangeNothing) {
  // The password used below is the right one, so each refusal comes from the scripted reply alone.
  accounts().add_account("streamer@example.test", "pw");
  const std::string long_error(500, 'e');
  // Signed with the fake's real key but for another nonce, so a check of the signature without the
  // nonce would accept it.
  const json signed_for_other_nonce =
      fakes_.key().signed_reply({{"token", "t-1"}}, "a-nonce-of-another-request", unix_time_ms());
  // Only a boolean needsVerification leads to 409 and the host's own text; the string "true" is
  // ignored. Login errors are not cut at 300 characters as on the other account routes: all 500
  // come through.
  const std::vector<std::tuple<FakeReply, unsigned, std::string>> cases = {
      {FakeReply::json_reply({{"error", "Some other text."}, {"needsVerification", true}}, 403), 409,
       R"({"error":"Confirm your email address first: enter the code we emailed you."})"},
      {FakeReply::json_reply({{"needsVerification", "true"}}, 403), 401, R"({"error":"Sign-in failed."})"},
      {FakeReply::error_reply(401, long_error), 401, R"({"error":")" + long_error + R"("})"},
      {FakeReply::json_reply({{"error", 5}}, 400), 401, R"({"error":"Sign-in failed."})"},
      {FakeReply::bytes("text/html", "<html>Bad gateway</html>", 502), 401, R"({"error":"Sign-in failed."})"},
      {FakeReply::json_reply({{"token", "t-1"}}), 401,
       R"({"error":"the relay's reply is not signed, so this is not the real Vantorelle server"})"},
      {FakeReply::json_reply(signed_for_other_nonce), 401,
       R"x({"error":"the relay's reply does not match this request (possible replay)"})x"},
  };
  for (const auto& [scripted, status, body] : cases) {
    accounts().queue_reply("/login", scripted);
    const auto reply = login("streamer@example.test", "pw", true);
    EXPECT_EQ(reply.status, status) << body;
    EXPECT_EQ(reply.body, body);
  }
  // The logins asked to be remembered, so an accepted reply would have left a token, a file and a
  // handshake behind.
  EXPECT_EQ(held_token(), "");
  EXPECT_FALSE(std::filesystem::exists(session_file()));
  EXPECT_EQ(relay().link_state(), LinkState::signed_out());
  EXPECT_TRUE(fakes_.relay().handshakes().empty());
}

TEST_F(AuthSignInTest, TheSessionMustBeUsable) {
  // Read once before the rows. The host reads its own clock later, which is why a default expiry
  // is given a range of one minute and not an exact value.
  const std::int64_t now = unix_time_ms();
  const std::string long_email = std::string(300, 'm');
  // Two bytes a letter, to show that the e-mail is cut at 254 characters: 508 bytes remain, and no
  // letter is split.
  std::string e_acute;
  for (int i = 0; i < 300; ++i) e_acute += "\xc3\xa9";
  struct Case {
    json payload;
    std::string expected_email;  // empty: no session
    std::int64_t expiry_from;
    std::int64_t expiry_to;
  };
  // 24 x 60 x 60 x 1000 milliseconds.
  const std::int64_t day = 86'400'000;
  // Tokens of 1 to 4095 bytes are usable, 4096 is one too many. An expiry that is missing, a
  // fraction or too large for a signed 64-bit number is replaced by one day from now, but a valid
  // one that is past or only 30 seconds away refuses the session. An account e-mail that is
  // missing or not text falls back to the typed address, trimmed.
  const std::vector<Case> cases = {
      {{{"token", ""}, {"expiresAt", now + day}}, "", 0, 0},
      {{{"token", std::string(4096, 't')}, {"expiresAt", now + day}}, "", 0, 0},
      {{{"token", 7}, {"expiresAt", now + day}}, "", 0, 0},
      {{{"expiresAt", now + day}}, "", 0, 0},
      // A session that ends within a minute is dead on arrival.
      {{{"token", "t-short"}, {"expiresAt", now + 30'000}}, "", 0, 0},
      {{{"token", "t-old"}, {"expiresAt", now - day}}, "", 0, 0},
      {{{"token", std::string(4095, 't')}, {"expiresAt", now + 2 * day}},
       "typed@example.test",
       now + 2 * day,
       now + 2 * day},
      {{{"token", "t-frac"}, {"expiresAt", 1.5}}, "typed@example.test", now + day, now + day + 60'000},
      {{{"token", "t-none"}}, "typed@example.test", now + day, now + day + 60'000},
      {{{"token", "t-huge"}, {"expiresAt", 18446744073709551615ULL}},
       "typed@example.test",
       now + day,
       now + day + 60'000},
      {{{"token", "t-long"}, {"account", {{"email", long_email}}}},
       std::string(254, 'm'),
       now + day,
       now + day + 60'000},
      {{{"token", "t-accents"}, {"account", {{"email", e_acute}}}},
       e_acute.substr(0, 254 * 2),
       now + day,
       now + day + 60'000},
      {{{"token", "t-number"}, {"account", {{"email", 5}}}},
       "typed@example.test",
       now + day,
       now + day + 60'000},
  };
  for (const auto& c : cases) {
    accounts().queue_login_session(c.payload);
    const auto reply = login("  typed@example.test ", "pw");
    const auto label = dump_json(c.payload).substr(0, 80);
    if (c.expected_email.empty()) {
      EXPECT_EQ(reply.status, 401u) << label;
      EXPECT_EQ(reply.body, no_session) << label;
      EXPECT_EQ(held_token(), "") << label;
      // Nothing is held after a refusal, so there is nothing to sign out.
      continue;
    }
    EXPECT_EQ(reply.status, 200u) << label;
    EXPECT_EQ(held_email(), c.expected_email) << label;
    EXPECT_EQ(held_token(), c.payload["token"].get<std::string>()) << label;
    const auto expiry = held_expiry().value_or(0);
    EXPECT_GE(expiry, c.expiry_from) << label;
    EXPECT_LE(expiry, c.expiry_to) << label;
    // Signs out so that the next row's checks cannot see this row's session.
    ASSERT_EQ(post("/api/auth/logout", "").status, 200u);
  }
}

TEST_F(AuthSignInTest, ProofFailureOrNoReplyKeepsThePasswordHome) {
  LogCapture log;
  accounts().add_account("streamer@example.test", "secret-pw-123");
  // The reply queued here is used up by the first login, so the second one gets past the proof.
  accounts().queue_reply("/identity", FakeReply::bytes("text/html", "<html>Bad gateway</html>", 502));
  auto reply = login("streamer@example.test", "secret-pw-123");
  EXPECT_EQ(reply.status, 401u);
  EXPECT_EQ(reply.body,
            R"({"error":"the server could not prove it is Vantorelle, so your password was not sent"})");
  EXPECT_TRUE(accounts().requests("/login").empty());

  // The relay drops the connection without an answer, after the proof has succeeded. This is the
  // case that must name the connection and not the credentials.
  FakeReply silence;
  silence.hang_up = true;
  accounts().queue_reply("/login", silence);
  reply = login("streamer@example.test", "secret-pw-123");
  EXPECT_EQ(reply.status, 401u);
  EXPECT_EQ(reply.body, R"({"error":"Could not reach Vantorelle. Check your internet connection."})");
  EXPECT_EQ(held_token(), "");

  const auto lines = log.lines();
  // The log covers both logins, and the unreachable relay must be warned about exactly once.
  const auto warned = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("WARN") != std::string::npos &&
           line.find("Could not reach Vantorelle. Check your internet connection.") != std::string::npos;
  });
  EXPECT_EQ(warned, 1);
  for (const auto& line : lines) EXPECT_EQ(line.find("secret-pw-123"), std::string::npos) << line;
}

TEST_F(AuthSignInTest, SigningInAsAnotherAccountRunsTheSignedOutHookFirst) {
  accounts().add_account("first@example.test", "pw");
  accounts().add_account("second@example.test", "pw");
  // The ticket runs for an hour (3,600,000 ms), so it cannot disappear by expiring during the
  // test. If it is gone, a sign-in removed it.
  const auto hold_ticket = [&] {
    host().state().arena->set_ticket(GameTicket{"ticket", unix_time_ms() + 3'600'000});
  };
  const auto has_ticket = [&] { return host().state().arena->ticket().has_value(); };
  ASSERT_EQ(login("first@example.test", "pw").status, 200u);
  hold_ticket();
  ASSERT_EQ(login("first@example.test", "pw").status, 200u);
  EXPECT_TRUE(has_ticket()) << "the same account keeps its arena ticket";
  ASSERT_EQ(login("second@example.test", "pw").status, 200u);
  EXPECT_FALSE(has_ticket()) << "another account starts afresh";
  EXPECT_EQ(held_email(), "second@example.test");
}

TEST_F(AuthSignInTest, SignOutEndsEverythingAndTellsTheRelay) {
  // Remembered, so that there is a session file for the sign-out to remove.
  sign_in(true);
  // Copied now, because the sign-out clears the held session and the token is still needed to
  // check what the relay was told.
  const std::string token = held_token();
  // The disconnect expected below can only be seen if the link was up first.
  ASSERT_TRUE(wait_for_state(LinkState::Kind::online));
  host().state().arena->set_ticket(GameTicket{"ticket", unix_time_ms() + 3'600'000});
  // Subscribed before the sign-out, so the status message it sends is not missed.
  auto page = relay().ui_events->subscribe();

  const auto reply = post("/api/auth/logout", "not even JSON");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body, R"({"ok":true})");
  const auto logouts = accounts().requests("/logout");
  ASSERT_EQ(logouts.size(), 1u);
  EXPECT_EQ(logouts[0].body, R"({"token":")" + token + R"("})");
  EXPECT_TRUE(accounts().token_ended(token));
  EXPECT_FALSE(std::filesystem::exists(session_file()));
  EXPECT_EQ(relay().link_state(), LinkState::signed_out());
  EXPECT_TRUE(fakes_.relay().wait_for_disconnect());
  EXPECT_FALSE(host().state().arena->ticket());
  bool told = false;
  // Other messages may be queued as well, so the queue is emptied and one match is enough.
  while (auto got = page.try_receive())
    if (auto* message = std::get_if<std::shared_ptr<const json>>(&*got))
      told = told || dump_json(**message) == R"({"link":{"state":"signed-out"},"type":"relay-status"})";
  EXPECT_TRUE(told);
  EXPECT_EQ(get("/api/account").body, R"({"error":"Not signed in."})");

  // Signed out already: the same answer, nothing sent, the state set again.
  relay().set_link_state(LinkState::offline("Vantorelle is unreachable. Retrying…"));
  EXPECT_EQ(post("/api/auth/logout", "").body, R"({"ok":true})");
  // Still the single request of the first sign-out: without a session there is no token to end.
  EXPECT_EQ(accounts().requests("/logout").size(), 1u);
  EXPECT_EQ(relay().link_state(), LinkState::signed_out());
}

TEST_F(AuthSignInTest, RetryAndSummaryNeedAUsableSession) {
  for (const auto* target : {"/api/account", "/api/relay/retry"}) {
    const auto reply = std::string(target) == "/api/account" ? get(target) : post(target, "");
    EXPECT_EQ(reply.status, 401u) << target;
    EXPECT_EQ(reply.body, R"({"error":"Not signed in."})") << target;
  }

  sign_in();
  // The first handshake must have arrived before the retry, otherwise the second one awaited below
  // would not prove that the retry made a new connection.
  ASSERT_TRUE(fakes_.relay().wait_for_handshake());
  const auto retried = post("/api/relay/retry", "");
  EXPECT_EQ(retried.status, 200u);
  EXPECT_EQ(retried.body, R"({"ok":true})");
  EXPECT_TRUE(fakes_.relay().wait_for_handshake(hang_limit, 2));

  // A session in its last minute is held, yet counts as signed out.
  {
    auto held = relay().session();
    ASSERT_TRUE(held);
    // 59 seconds is just inside the last minute, in which a session no longer counts as usable.
    held->expiresAt = unix_time_ms() + 59'000;
    relay().exchange_session(std::move(held));
  }
  EXPECT_EQ(get("/api/account").status, 401u);
  EXPECT_EQ(post("/api/relay/retry", "").status, 401u);
  // The token is still held, so the two refusals above come from the expiry and not from a missing
  // session.
  EXPECT_NE(held_token(), "");
}

}  // namespace
}  // namespace vt::test
