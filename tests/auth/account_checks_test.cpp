// The shared input checks of the account routes: e-mail normalising, codes and passwords.
#include "auth/account_checks.hpp"

#include "http/api_error.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vt {
namespace {

// The value, or "error <status>: <text>".
template <typename Check>
std::string outcome(Check check, const std::string& input) {
  try {
    return check(input);
  } catch (const ApiError& error) {
    return "error " + std::to_string(error.status) + ": " + error.message;
  }
}

std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(AuthChecks, EmailIsTrimmedAndLowerCasedWithFullUnicodeRules) {
  const std::string invalid = "error 400: Enter a valid email address.";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  Streamer@Example.TEST \t\n", "streamer@example.test"},
      // U+3000 ideographic space and U+2003 em space around it.
      {"\xe3\x80\x80Mia@x.de\xe2\x80\x83", "mia@x.de"},
      // A capital sigma at the end of a word becomes the final small sigma, inside a word the other.
      {"\xce\x9f\xce\x94\xce\x9f\xce\xa3@X.GR", "\xce\xbf\xce\xb4\xce\xbf\xcf\x82@x.gr"},
      {"\xce\xa3\xce\x91@X.GR", "\xcf\x83\xce\xb1@x.gr"},
      {"@", "@"},
      {"A@" + std::string(252, 'B'), "a@" + std::string(252, 'b')},  // 254 bytes
      {"A@" + std::string(253, 'B'), invalid},                       // 255 bytes
      // Each capital dotted I lower-cases to i and a combining dot: 2 bytes become 3.
      {"@" + repeat("\xc4\xb0", 100), invalid},
      {"@" + repeat("\xc4\xb0", 84), "@" + repeat("i\xcc\x87", 84)},  // 253 bytes
      {"no-at-sign.example", invalid},
      {"   ", invalid},
      {"", invalid},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(outcome(normalize_email, input), expected) << input;
}

TEST(AuthChecks, CodeKeepsSixAsciiDigitsOnceAllWhiteSpaceIsGone) {
  const std::string invalid = "error 400: Enter the 6-digit code from the email.";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"123456", "123456"},
      {" 1 2\t3\n4 5\r6 ", "123456"},
      {"\xe3\x80\x80"
       "123\xc2\xa0"
       "456",
       "123456"},  // ideographic and no-break spaces
      {"12345", invalid},
      {"1234567", invalid},
      {"12a456", invalid},
      {"\xef\xbc\x91\xef\xbc\x92\xef\xbc\x93\xef\xbc\x94\xef\xbc\x95\xef\xbc\x96", invalid},  // full-width
      {"", invalid},
      {"12-456", invalid},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(outcome(normalize_code, input), expected) << input;
}

TEST(AuthChecks, PasswordIsOneToTenTwentyFourBytesAsGiven) {
  const auto check = [](const std::string& password) {
    check_password(password);
    return std::string("ok");
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"x", "ok"},
      {"   ", "ok"},
      {std::string(1024, 'p'), "ok"},
      {std::string(1025, 'p'), "error 400: Enter a password."},
      {"", "error 400: Enter a password."},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(outcome(check, input), expected) << input.size();
}

}  // namespace
}  // namespace vt
