// Registration, e-mail confirmation, new codes and password reset against the fake account API.
#include "auth/auth_host.hpp"

#include <gtest/gtest.h>

namespace vt::test {
namespace {

// Posts to the registration, confirmation, new-code and password-reset routes of a running host,
// then checks both the answer and what the fake account service recorded. Bad input has to be
// refused with nothing sent. For good input the tests compare the exact body that reached the
// relay, and registration and password reset must ask for /identity before the request that
// carries the password. Relay replies are queued by path ahead of the call that consumes them. The
// refusal texts are constants because many table rows expect the same one.
constexpr std::string_view terms = "Please accept the Terms of Service and Privacy Policy.";
constexpr std::string_view age = "You must be 18 or older to use Vantorelle.";
constexpr std::string_view bad_email = "Enter a valid email address.";
constexpr std::string_view bad_code = "Enter the 6-digit code from the email.";
constexpr std::string_view bad_password = "Enter a password.";

class AuthRegistrationTest : public AuthHostTest {
 protected:
  // Keeps the recorded order, which is what lets a test show that the identity request came before
  // the password.
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const auto& request : accounts().requests()) out.push_back(request.path);
    return out;
  }
  // "(none)" stands in when the path was never requested, so a missing call fails the comparison
  // and back() is not used on an empty vector.
  std::string last_body(const std::string& path) {
    const auto requests = accounts().requests(path);
    return requests.empty() ? "(none)" : requests.back().body;
  }
};

TEST_F(AuthRegistrationTest, InputChecksAnswerInTheirOrderBeforeAnythingIsSent) {
  // 2 + 253 = 255 bytes, one more than the longest address accepted.
  const std::string long_email = "a@" + std::string(253, 'b');
  struct Case {
    std::string route;
    json body;
    std::string_view error;
  };
  // Rows with several faults show which check comes first, since only one error is answered.
  // Register checks the e-mail, the password, the terms, then the age: with both boxes false the
  // terms text wins. Reset checks the password first, then the e-mail, then the code. A box or
  // code that is left out fails its check with 400, not with a reader's 422.
  const std::vector<Case> cases = {
      {"register", {{"email", "nobody"}, {"password", ""}}, bad_email},
      {"register",
       {{"email", long_email}, {"password", "pw"}, {"acceptTerms", true}, {"ageConfirmed", true}},
       bad_email},
      {"register", {{"email", "a@b"}, {"password", ""}}, bad_password},
      {"register", {{"email", "a@b"}, {"password", std::string(1025, 'p')}}, bad_password},
      {"register",
       {{"email", "a@b"}, {"password", "pw"}, {"acceptTerms", false}, {"ageConfirmed", false}},
       terms},
      {"register",
       {{"email", "a@b"}, {"password", "pw"}, {"acceptTerms", true}, {"ageConfirmed", false}},
       age},
      {"register", {{"email", "a@b"}, {"password", "pw"}, {"acceptTerms", true}}, age},
      {"verify-email", {{"email", "a@b"}}, bad_code},
      {"verify-email", {{"email", "nobody"}, {"code", "x"}}, bad_email},
      {"verify-email", {{"email", "a@b"}, {"code", "12345"}}, bad_code},
      {"verify-email", {{"email", "a@b"}, {"code", "1234567"}}, bad_code},
      {"verify-email", {{"email", "a@b"}, {"code", "12a456"}}, bad_code},
      {"resend-code", {{"email", " "}, {"code", "123456"}}, bad_email},
      {"forgot-password", {{"email", "nobody"}, {"password", "pw"}}, bad_email},
      {"reset-password", {{"email", "nobody"}, {"code", "1"}}, bad_password},
      {"reset-password", {{"email", "nobody"}, {"code", "1"}, {"password", "pw"}}, bad_email},
      {"reset-password", {{"email", "a@b"}, {"code", "1"}, {"password", "pw"}}, bad_code},
      {"reset-password",
       {{"email", "a@b"}, {"code", "123456"}, {"password", std::string(1025, 'p')}},
       bad_password},
  };
  for (const auto& c : cases) {
    const auto reply = post_json("/api/auth/" + c.route, c.body);
    // The label is cut to 80 characters, as some bodies hold a password of 1025 bytes.
    EXPECT_EQ(reply.status, 400u) << c.route << " " << dump_json(c.body).substr(0, 80);
    EXPECT_EQ(reply.body, dump_json(json{{"error", c.error}}))
        << c.route << " " << dump_json(c.body).substr(0, 80);
  }
  // The list covers /identity too, so the input checks run before the proof is even asked for.
  EXPECT_TRUE(accounts().requests().empty());

  // The readers' own refusals come before the handler: a required e-mail, a text code.
  EXPECT_EQ(post("/api/auth/verify-email", R"({"code":"123456"})").status, 422u);
  EXPECT_EQ(post("/api/auth/verify-email", R"({"email":"a@b","code":123456})").status, 422u);
  // Text is not converted to a boolean: "yes" is refused as a wrong type.
  EXPECT_EQ(post("/api/auth/register", R"({"email":"a@b","password":"pw","acceptTerms":"yes"})").status,
            422u);
  EXPECT_EQ(send("POST", "/api/auth/resend-code", {}, R"({"email":"a@b"})").status, 415u);
}

TEST_F(AuthRegistrationTest, RegistrationProvesFirstAndSendsTheNormalisedBody) {
  // "ΟΔΟΣ@Example.COM" between em spaces; the password of spaces goes as it is.
  const std::string typed = "\xe2\x80\x83\xce\x9f\xce\x94\xce\x9f\xce\xa3@Example.COM\xe2\x80\x83";
  // The last sigma takes its final form (cf 82), so lower-casing has to look at the whole word and
  // not at single letters.
  const std::string lowered = "\xce\xbf\xce\xb4\xce\xbf\xcf\x82@example.com";
  const auto reply =
      post_json("/api/auth/register",
                json{{"email", typed}, {"password", "   "}, {"acceptTerms", true}, {"ageConfirmed", true}});
  EXPECT_EQ(reply.status, 200u) << reply.body;
  EXPECT_EQ(reply.body, R"({"email":")" + lowered + R"(","needsVerification":true,"ok":true})");
  EXPECT_EQ(paths(), (std::vector<std::string>{"/identity", "/register"}));
  // The marketing choice was left out of the post and is sent as false. The password keeps its
  // three spaces, unlike the e-mail.
  EXPECT_EQ(last_body("/register"), R"({"acceptTerms":true,"ageConfirmed":true,"email":")" + lowered +
                                        R"(","marketing":false,"password":"   "})");

  // Without an e-mail in the relay's reply, the normalised one is given back.
  accounts().queue_reply("/register", FakeReply::json_reply({{"email", 7}}));
  const auto second = post_json("/api/auth/register", json{{"email", "New@Example.test"},
                                                           {"password", "pw"},
                                                           {"acceptTerms", true},
                                                           {"ageConfirmed", true},
                                                           {"marketing", true}});
  EXPECT_EQ(second.body, R"({"email":"new@example.test","needsVerification":true,"ok":true})");
  // The marketing choice is now given, and reaches the relay as true.
  EXPECT_EQ(
      last_body("/register"),
      R"({"acceptTerms":true,"ageConfirmed":true,"email":"new@example.test","marketing":true,"password":"pw"})");
}

TEST_F(AuthRegistrationTest, ConfirmationCodesAndPasswordResetReachTheRelay) {
  // The reset at the end of this test replaces "old password", and the last login proves it.
  accounts().add_account("mia@example.test", "old password", false);

  auto reply =
      post_json("/api/auth/verify-email", json{{"email", "Mia@Example.test"}, {"code", " 1 2\t3\n4 5 6 "}});
  EXPECT_EQ(reply.status, 200u) << reply.body;
  EXPECT_EQ(reply.body, R"({"ok":true})");
  EXPECT_EQ(last_body("/verify-email"), R"({"code":"123456","email":"mia@example.test"})");

  // The extra code is dropped: the relay receives the e-mail alone.
  reply = post_json("/api/auth/resend-code", json{{"email", "mia@example.test"}, {"code", "not read"}});
  EXPECT_EQ(reply.body, R"({"message":"We sent a new code to mia@example.test.","ok":true})");
  EXPECT_EQ(last_body("/resend-code"), R"({"email":"mia@example.test"})");
  // A relay reply without a message still gives the caller the member, set to null.
  accounts().queue_reply("/resend-code", FakeReply::json_reply(json::object()));
  EXPECT_EQ(post_json("/api/auth/resend-code", json{{"email", "mia@example.test"}}).body,
            R"({"message":null,"ok":true})");
  // The message is passed on as whatever JSON it is, here an object holding a list.
  accounts().queue_reply("/forgot-password", FakeReply::json_reply({{"message", {{"lines", {1, 2}}}}}));
  EXPECT_EQ(post_json("/api/auth/forgot-password", json{{"email", "MIA@example.test"}}).body,
            R"({"message":{"lines":[1,2]},"ok":true})");
  EXPECT_EQ(last_body("/forgot-password"), R"({"email":"mia@example.test"})");

  // Earlier calls have left requests behind, so the two sent by the reset are found by counting
  // from here.
  const auto before = accounts().requests().size();
  // White space is removed from the code, "123 456" becoming "123456", but the password must keep
  // its outer spaces or the user could not sign in with what was typed.
  reply = post_json("/api/auth/reset-password",
                    json{{"email", "mia@example.test"}, {"code", "123 456"}, {"password", " new password "}});
  EXPECT_EQ(reply.body, R"({"ok":true})");
  const auto requests = accounts().requests();
  ASSERT_EQ(requests.size(), before + 2);
  EXPECT_EQ(requests[before].path, "/identity");
  EXPECT_EQ(requests[before + 1].body,
            R"({"code":"123456","email":"mia@example.test","password":" new password "})");
  // The fake now takes the new password.
  EXPECT_EQ(post_json("/api/auth/login", json{{"email", "mia@example.test"}, {"password", " new password "}})
                .status,
            200u);
}

TEST_F(AuthRegistrationTest, RelayFailuresAreCutAndAFailedProofSendsNoPassword) {
  const std::string long_error = std::string(301, 'x');
  // 300 letters of two bytes each make 600 bytes and come back whole, so the limit of 300 counts
  // characters. A cut by bytes would keep half of them.
  std::string accented;
  for (int i = 0; i < 300; ++i) accented += "\xc3\xa9";
  // One character over the limit, 301, is cut to 300. An error member that is not text, or a reply
  // that is not JSON, gives the general text.
  const std::vector<std::pair<FakeReply, std::string>> cases = {
      {FakeReply::error_reply(409, long_error), std::string(300, 'x')},
      {FakeReply::error_reply(400, accented), accented},
      {FakeReply::json_reply({{"error", 5}}, 400), "The request failed."},
      {FakeReply::bytes("text/html", "<html>Bad gateway</html>", 502), "The request failed."},
  };
  for (const auto& [scripted, text] : cases) {
    accounts().queue_reply("/verify-email", scripted);
    const auto reply = post_json("/api/auth/verify-email", json{{"email", "a@b"}, {"code", "123456"}});
    // The relay's own status is not passed on: 409, 400 and 502 all become 400.
    EXPECT_EQ(reply.status, 400u);
    EXPECT_EQ(reply.body, dump_json(json{{"error", text}}));
  }

  // The e-mail, code and password are valid here, so the failed proof is what stops the reset.
  accounts().queue_reply("/identity", FakeReply::bytes("text/html", "<html>Bad gateway</html>", 502));
  const auto reply = post_json("/api/auth/reset-password",
                               json{{"email", "a@b"}, {"code", "123456"}, {"password", "never sent"}});
  EXPECT_EQ(reply.status, 400u);
  EXPECT_EQ(reply.body,
            R"({"error":"the server could not prove it is Vantorelle, so your password was not sent"})");
  EXPECT_TRUE(accounts().requests("/reset-password").empty());
}

}  // namespace
}  // namespace vt::test
