// Account deletion routes: status, request with the password, confirmation, cancellation.
#include "auth/auth_host.hpp"
#include "machine/machine_id.hpp"

#include <gtest/gtest.h>

namespace vt::test {
namespace {

// Drives the account deletion routes of a running host over HTTP and compares two sides: the
// answer the caller gets, and the request the fake account service recorded. A test signs in
// through the login route, calls a deletion route, then looks up the last request on the matching
// relay path. The expected body is built from the machine id and the token held at that moment, so
// it has to be built while the session is still there. Scripted replies are queued for a path
// before the call that is to receive them.
class AuthDeletionTest : public AuthHostTest {
 protected:
  // The last request to `path`, or a request with the path "(none)".
  FakeRequest last(const std::string& path) {
    // An absent request becomes a placeholder, because back() on an empty vector is undefined. The
    // comparison that follows then fails with a readable value.
    const auto requests = accounts().requests(path);
    if (requests.empty()) return FakeRequest{"", "", "(none)"};
    return requests.back();
  }
  // A body whose members before "machineId" in key order are `before`, with what account calls add.
  std::string call_body(const std::string& before) {
    // Joined as text so that the comparison also covers member order. `before` brings its own
    // trailing comma: "code":"123456", gives {"code":"123456","machineId":"...","token":"..."}.
    return "{" + before + R"("machineId":")" + machine_id() + R"(","token":")" + held_token() + R"("})";
  }
};

TEST_F(AuthDeletionTest, SignedOutAnswersNotSignedInOnceTheBodyWasRead) {
  const std::string not_signed_in = R"({"error":"Not signed in."})";
  struct Case {
    std::string method;
    std::string path;
    std::vector<std::string> headers;
    std::string body;
    unsigned status;
  };
  const std::vector<std::string> json_type = {"Content-Type: application/json"};
  // The empty password and the code "x" still get 401, so the session check comes before the
  // checks of the values. Malformed JSON gives 400, a missing content type 415, and a missing or
  // wrongly typed member 422.
  const std::vector<Case> cases = {
      {"GET", "/api/account/deletion", {}, "", 401},
      {"POST", "/api/account/deletion/request", json_type, R"({"password":""})", 401},
      {"POST", "/api/account/deletion/confirm", json_type, R"({"code":"x"})", 401},
      {"POST", "/api/account/deletion/cancel", {}, "not JSON", 401},
      // The body is read first: its refusals win over the session check.
      {"POST", "/api/account/deletion/request", json_type, "not JSON", 400},
      {"POST", "/api/account/deletion/request", {}, R"({"password":"pw"})", 415},
      {"POST", "/api/account/deletion/confirm", json_type, R"({"code":123456})", 422},
      {"POST", "/api/account/deletion/confirm", json_type, R"({})", 422},
  };
  for (const auto& c : cases) {
    const auto reply = send(c.method, c.path, c.headers, c.body);
    EXPECT_EQ(reply.status, c.status) << c.path << " " << c.body;
    if (c.status == 401) {
      EXPECT_EQ(reply.body, not_signed_in) << c.path;
    }
  }
  // Refused calls send nothing to the account service, not even an identity request.
  EXPECT_TRUE(accounts().requests().empty());
}

TEST_F(AuthDeletionTest, RequestConfirmStatusAndCancelCarryTheSession) {
  sign_in();
  const auto status_reply = get("/api/account/deletion");
  EXPECT_EQ(status_reply.status, 200u);
  EXPECT_EQ(status_reply.body, R"({"deleteAfter":null})");
  const auto status_request = last("/account/status");
  EXPECT_EQ(status_request.body, call_body(""));
  EXPECT_EQ(status_request.header("x-machine-id"), machine_id());

  auto reply = post("/api/account/deletion/request", R"({"password":""})");
  EXPECT_EQ(reply.status, 400u);
  EXPECT_EQ(reply.body, R"({"error":"Enter a password."})");
  reply = post_json("/api/account/deletion/request", json{{"password", "wrong"}});
  EXPECT_EQ(reply.body, R"({"error":"Wrong password."})");

  // Counted after the wrong password, whose attempt may have left requests of its own. Index
  // `before` is then the first request of the next call.
  const auto before = accounts().requests().size();
  // The caller's own "token" member must not reach the relay: the body expected below carries the
  // held token instead of "mine".
  reply =
      post_json("/api/account/deletion/request", json{{"password", streamer_password}, {"token", "mine"}});
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body, R"({"ok":true})");
  const auto requests = accounts().requests();
  ASSERT_EQ(requests.size(), before + 2);
  EXPECT_EQ(requests[before].path, "/identity");
  EXPECT_EQ(requests[before + 1].path, "/account/delete-request");
  // The password sorts between machineId and token, so call_body() cannot build this one.
  EXPECT_EQ(requests[before + 1].body, R"({"machineId":")" + machine_id() +
                                           R"(","password":"correct horse battery","token":")" +
                                           held_token() + R"("})");
  EXPECT_EQ(requests[before + 1].header("x-machine-id"), machine_id());

  EXPECT_EQ(post_json("/api/account/deletion/confirm", json{{"code", "12345"}}).body,
            R"({"error":"Enter the 6-digit code from the email."})");
  reply = post_json("/api/account/deletion/confirm", json{{"code", " 1 2 3 4 5 6 "}});
  EXPECT_EQ(reply.status, 200u) << reply.body;
  // The relay side picks the date, so only its type is checked here. The same value must come back
  // from the status route below.
  const auto confirmed = parse_json(reply.body).value_or(json());
  ASSERT_TRUE(confirmed["deleteAfter"].is_number_integer()) << reply.body;
  EXPECT_EQ(confirmed["ok"], true);
  EXPECT_EQ(last("/account/delete-confirm").body, call_body(R"("code":"123456",)"));
  json scheduled = json::object();
  scheduled["deleteAfter"] = confirmed["deleteAfter"];
  EXPECT_EQ(get("/api/account/deletion").body, dump_json(scheduled));

  // Cancelling reads no body at all.
  reply = send("POST", "/api/account/deletion/cancel", {}, "{{{");
  EXPECT_EQ(reply.body, R"({"ok":true})");
  // The unreadable text sent by the caller is not forwarded; the relay gets just the machine id
  // and the token.
  EXPECT_EQ(last("/account/delete-cancel").body, call_body(""));
  EXPECT_EQ(get("/api/account/deletion").body, R"({"deleteAfter":null})");
  // None of this signs the user out.
  EXPECT_EQ(get("/api/account").status, 200u);
}

TEST_F(AuthDeletionTest, RelayValuesAndRefusalsArePassedOn) {
  sign_in();
  // A deleteAfter of another type passes unchanged, while a missing one or an empty reply reads as
  // null. An error text of 301 characters is cut to 300, and an error that is not JSON gets a
  // general text.
  const std::vector<std::pair<FakeReply, std::string>> status_cases = {
      {FakeReply::json_reply({{"deleteAfter", "soon"}}), R"({"deleteAfter":"soon"})"},
      {FakeReply::json_reply({{"other", 1}}), R"({"deleteAfter":null})"},
      {FakeReply::bytes("application/json", ""), R"({"deleteAfter":null})"},
      {FakeReply::error_reply(409, std::string(301, 'z')), dump_json(json{{"error", std::string(300, 'z')}})},
      {FakeReply::bytes("text/html", "<html>Bad gateway</html>", 502), R"({"error":"The request failed."})"},
  };
  for (const auto& [scripted, body] : status_cases) {
    accounts().queue_reply("/account/status", scripted);
    const auto reply = get("/api/account/deletion");
    EXPECT_EQ(reply.body, body);
    // The expected status follows from the expected body: relay errors 409 and 502 both reach the
    // caller as 400.
    EXPECT_EQ(reply.status, body.starts_with(R"({"error")") ? 400u : 200u) << body;
  }

  accounts().queue_reply("/account/delete-confirm", FakeReply::json_reply({{"deleteAfter", 1.5}}));
  EXPECT_EQ(post_json("/api/account/deletion/confirm", json{{"code", "123456"}}).body,
            R"({"deleteAfter":1.5,"ok":true})");
  accounts().queue_reply("/account/delete-cancel", FakeReply::error_reply(400, "Nothing to cancel."));
  const auto cancel = post("/api/account/deletion/cancel", "");
  EXPECT_EQ(cancel.status, 400u);
  EXPECT_EQ(cancel.body, R"({"error":"Nothing to cancel."})");

  // Without a valid identity reply the route stops before the password leaves the host, which the
  // empty request list below confirms.
  accounts().queue_reply("/identity", FakeReply::bytes("text/html", "<html>Bad gateway</html>", 502));
  const auto refused = post_json("/api/account/deletion/request", json{{"password", streamer_password}});
  EXPECT_EQ(refused.status, 400u);
  EXPECT_EQ(refused.body,
            R"({"error":"the server could not prove it is Vantorelle, so your password was not sent"})");
  EXPECT_TRUE(accounts().requests("/account/delete-request").empty());
}

}  // namespace
}  // namespace vt::test
