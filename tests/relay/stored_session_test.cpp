/*
 * Checks the remembered relay session on three levels: the validity rule on plain numbers, the
 * JSON text written and read back, and the protected file in a temporary data folder. The first
 * two levels need no disk. The file tests write through save_protected and then call
 * restore_stored_session, so a restored session has passed unprotecting, parsing and the validity
 * rule together. Their fixture clears the store override around each test and gives each one its
 * own folder. A refused restore must leave the file in place; removal is tested through
 * delete_stored_session.
 */
#include "relay/stored_session.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <limits>

#include "lib/json/json_read.hpp"
#include "machine/protected_file.hpp"
#include "platform/protected_store.hpp"
#include "support/temp_data_dir.hpp"

namespace vt {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;

// Spelled out here, so a change to the entropy that restore_stored_session uses makes the restore
// tests fail. Files saved under the earlier value would no longer open.
constexpr std::string_view session_entropy = "vantorelle-relay-session-entropy";
constexpr std::int64_t max_i64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t min_i64 = std::numeric_limits<std::int64_t>::min();

StoredSession session_of(std::string email, std::string_view token, std::int64_t expires_at, bool remember) {
  StoredSession session;
  session.email = std::move(email);
  session.token = Secret(token);
  session.expiresAt = expires_at;
  session.remember = remember;
  return session;
}

TEST(StoredSessionValidity, TokenAndMoreThanAMinuteLeft) {
  constexpr std::int64_t now = 1'700'000'000'000;
  struct Case {
    std::size_t token_length;
    std::int64_t expires_at, now;
    bool valid;
  };
  // A session is valid when it has a token and expires_at lies more than 60,000 ms after now. The
  // rows at the ends of the range rule out careless arithmetic: with now = max - 59,999, adding
  // the margin gives max + 1, and with expires_at = min, subtracting the margin goes below the
  // range. With now = max - 60,000 exactly 60,000 ms are left, which is not enough.
  const Case cases[] = {
      {20, now + 60'001, now, true},
      {20, now + 60'000, now, false},  // the last minute already counts as expired
      {20, now + 1, now, false},
      {20, now, now, false},
      {20, now - 1, now, false},
      {0, max_i64, now, false},  // no token, whatever the expiry
      {1, max_i64, now, true},
      {20, max_i64, max_i64 - 60'001, true},
      {20, max_i64, max_i64 - 60'000, false},
      {20, max_i64, max_i64 - 59'999, false},  // now plus the margin would overflow
      {20, max_i64, max_i64, false},
      {20, min_i64 + 60'001, min_i64, true},
      {20, min_i64, min_i64, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(session_is_valid(c.token_length, c.expires_at, c.now), c.valid)
        << c.token_length << " " << c.expires_at << " " << c.now;
  }
  // The overload for a whole session must apply the same rule. The second session has ten minutes
  // left, so only its empty token can refuse it.
  EXPECT_TRUE(session_is_valid(session_of("a@b.c", "tok", now + 60'001, true), now));
  EXPECT_FALSE(session_is_valid(session_of("a@b.c", "", now + 600'000, true), now));
}

TEST(StoredSessionWrite, CompactMembersInFieldOrder) {
  EXPECT_EQ(serialize_stored_session(session_of("a@b.c", "tok-123", 1'700'000'000'000, true)).view(),
            R"({"email":"a@b.c","token":"tok-123","expiresAt":1700000000000,"remember":true})");
  // Writing does not judge the session: an empty token and a negative expiry are written as they
  // are, and restoring is where they get refused.
  EXPECT_EQ(serialize_stored_session(session_of("", "", -5, false)).view(),
            R"({"email":"","token":"","expiresAt":-5,"remember":false})");
  EXPECT_EQ(
      serialize_stored_session(session_of("q\"u\\o/t\n\t\x01\x1f\x7f\xc3\xa9", "t", max_i64, true)).view(),
      "{\"email\":\"q\\\"u\\\\o/t\\n\\t\\u0001\\u001f\x7f\xc3\xa9\",\"token\":\"t\","
      "\"expiresAt\":9223372036854775807,\"remember\":true}");
}

TEST(StoredSessionWrite, StringsAreEscapedAsTheJsonWriterDoes) {
  // Built character by character because the first one is NUL, which would end a string made from
  // a plain literal.
  std::string every_control;
  for (int c = 0; c < 0x20; ++c) every_control.push_back(static_cast<char>(c));
  for (const std::string& text :
       {every_control, std::string("\"\\/\b\f\n\r\t"), std::string("h\xc3\xa9 \xf0\x9f\x98\x80")}) {
    const std::string written(serialize_stored_session(session_of(text, text, 1, true)).view());
    // The general JSON writer serves as the reference. The same text is used as email and token,
    // so both fields are held to its escaping.
    const std::string quoted = json(text).dump();
    EXPECT_EQ(written,
              "{\"email\":" + quoted + ",\"token\":" + quoted + ",\"expiresAt\":1,\"remember\":true}");
  }
}

TEST(StoredSessionRead, WrittenFormReadsBack) {
  // The quotes, the backslash and the newline must survive escaping and unescaping. The smallest
  // 64-bit expiry catches a reader that parses the digits as a positive number first, since its
  // magnitude does not fit.
  const StoredSession original = session_of("h\xc3\xa9@x.y \"q\"", "tok\\en\n", min_i64, true);
  const std::optional<StoredSession> back = parse_stored_session(serialize_stored_session(original).view());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->email, original.email);
  EXPECT_EQ(back->token.view(), original.token.view());
  EXPECT_EQ(back->expiresAt, min_i64);
  EXPECT_TRUE(back->remember);
}

TEST(StoredSessionRead, AcceptedForms) {
  struct Case {
    const char* text;
    const char* email;
    const char* token;
    std::int64_t expires_at;
    bool remember;
  };
  const Case cases[] = {
      {R"({"email":"a@b.c","token":"tok","expiresAt":1700000000000,"remember":true})", "a@b.c", "tok",
       1'700'000'000'000, true},
      {" \r\n\t{ \"remember\" : false ,\n \"expiresAt\" : -7 , \"token\":\"t\", \"email\":\"e\" } \n ", "e",
       "t", -7, false},
      // A flag of another version and no `remember`.
      {R"({"email":"e","token":"t","expiresAt":5,"flag":true})", "e", "t", 5, false},
      {R"({"extra":{"deep":[1,2.5,{"x":null}],"s":"y"},"email":"e","token":"t","expiresAt":5,"more":[]})",
       "e", "t", 5, false},
      // Names inside another member's value are not the record's.
      {R"({"x":{"email":5,"token":[],"expiresAt":"s"},"email":"e","token":"t","expiresAt":2})", "e", "t", 2,
       false},
      {R"({"email":"e","token":"t","expiresAt":9223372036854775807})", "e", "t", max_i64, false},
      {R"({"email":"e","token":"t","expiresAt":-9223372036854775808})", "e", "t", min_i64, false},
      {R"({"email":"\u00e9\ud83d\ude00","token":"a\"b","expiresAt":0})", "\xc3\xa9\xf0\x9f\x98\x80", "a\"b",
       0, false},
  };
  for (const Case& c : cases) {
    const std::optional<StoredSession> session = parse_stored_session(c.text);
    ASSERT_TRUE(session) << c.text;
    EXPECT_EQ(session->email, c.email) << c.text;
    EXPECT_EQ(session->token.view(), c.token) << c.text;
    EXPECT_EQ(session->expiresAt, c.expires_at) << c.text;
    EXPECT_EQ(session->remember, c.remember) << c.text;
  }
}

TEST(StoredSessionRead, RefusedForms) {
  // Well-formed JSON with all three required members, so only its depth can refuse it: 70 arrays
  // inside the outer object.
  const std::string deep =
      R"({"email":"e","token":"t","expiresAt":1,"x":)" + std::string(70, '[') + std::string(70, ']') + "}";
  // The expiry must be written as an integer within 64 bits, so even 1700000000000.0 is refused,
  // as is 9223372036854775808, one past the maximum. A repeated name is refused even if it is
  // unknown or has the same value. `remember` may be absent, but must be a boolean when present.
  // Trailing text, a byte order mark and invalid UTF-8 also refuse the whole record.
  const std::string refused[] = {
      R"({"email":"e","token":"t","expiresAt":1.7e12})",
      R"({"email":"e","token":"t","expiresAt":1700000000000.0})",
      R"({"email":"e","token":"t","expiresAt":"1700000000000"})",
      R"({"email":"e","token":"t","expiresAt":9223372036854775808})",
      R"({"email":"e","token":"t","expiresAt":-9223372036854775809})",
      R"({"email":"e","token":"t","expiresAt":null})",
      R"({"email":"e","token":"t","token":"u","expiresAt":1})",
      R"({"email":"e","token":"t","expiresAt":1,"email":"e"})",
      R"({"email":"e","token":"t","expiresAt":1,"remember":true,"remember":true})",
      R"({"email":"e","token":"t","expiresAt":1,"x":1,"x":2})",
      R"({"token":"t","expiresAt":1})",
      R"({"email":"e","expiresAt":1})",
      R"({"email":"e","token":"t"})",
      R"({"email":5,"token":"t","expiresAt":1})",
      R"({"email":"e","token":null,"expiresAt":1})",
      R"({"email":"e","token":["t"],"expiresAt":1})",
      R"({"email":"e","token":"t","expiresAt":1,"remember":null})",
      R"({"email":"e","token":"t","expiresAt":1,"remember":"true"})",
      R"({"email":"e","token":"t","expiresAt":1,"remember":1})",
      R"({"email":"e","token":"t","expiresAt":{}})",
      R"({"email":"e","token":"t","expiresAt":1}x)",
      R"({"email":"e","token":"t","expiresAt":1}{})",
      R"(["e","t",1,true])",
      R"("e")",
      "",
      "   ",
      "garbage",
      R"({"email":"e","token":"t","expiresAt":1)",
      R"({"email":"e","token":"t",)",
      "\xEF\xBB\xBF{\"email\":\"e\",\"token\":\"t\",\"expiresAt\":1}",
      "{\"email\":\"\xff\",\"token\":\"t\",\"expiresAt\":1}",
      deep,
  };
  for (const std::string& text : refused) EXPECT_FALSE(parse_stored_session(text)) << text;
}

// GoogleTest builds a new fixture object for each test, so no test sees files left by another. The
// store override lives outside the object and has to be reset by hand, before the test and after
// it.
class StoredSessionFileTest : public ::testing::Test {
 protected:
  void SetUp() override { set_protected_store_for_tests(nullptr); }
  void TearDown() override { set_protected_store_for_tests(nullptr); }

  fs::path file() const { return dir_.data() / "relay-session.dat"; }
  // The entropy can be replaced to write a file that restore_stored_session cannot open. A failed
  // assertion leaves only this helper, not the test that called it.
  void save(std::string_view plain, std::string_view entropy = session_entropy) {
    ASSERT_TRUE(save_protected("relay-session.dat", entropy, plain));
  }

  test::TempDataDir dir_;
};

TEST_F(StoredSessionFileTest, ValidRememberedSessionIsRestored) {
  // 9,000,000,000,000 ms falls in the year 2255, so the fixed text stays valid without reading the
  // clock.
  save(R"({"email":"a@b.c","token":"tok-1","expiresAt":9000000000000,"remember":true})");
  const std::optional<StoredSession> session = restore_stored_session();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->email, "a@b.c");
  EXPECT_EQ(session->token.view(), "tok-1");
  EXPECT_EQ(session->expiresAt, 9'000'000'000'000);
  EXPECT_TRUE(session->remember);
  // Restoring does not use up the file; the next start can read it again.
  EXPECT_TRUE(fs::exists(file()));
}

TEST_F(StoredSessionFileTest, NothingIsRestoredAndTheFileIsLeftAsItIs) {
  EXPECT_FALSE(restore_stored_session());  // no file, no data folder

  // Needs the real clock: 30 seconds ahead is not yet expired but already within the refused last
  // minute.
  const std::string expiring_soon = R"({"email":"a@b.c","token":"t","expiresAt":)" +
                                    std::to_string(unix_time_ms() + 30'000) + R"(,"remember":true})";
  const std::string plains[] = {
      R"({"email":"a@b.c","token":"t","expiresAt":1000,"remember":true})",          // expired
      expiring_soon,                                                                // in its last minute
      R"({"email":"a@b.c","token":"","expiresAt":9000000000000,"remember":true})",  // no token
      R"({"email":"a@b.c","token":"t","expiresAt":1.7e12,"remember":true})",        // unreadable
      "not json",
  };
  for (const std::string& plain : plains) {
    save(plain);
    // The bytes are compared as well, because a file that was rewritten would still exist.
    const std::string before = read_bytes(file());
    EXPECT_FALSE(restore_stored_session()) << plain;
    EXPECT_EQ(read_bytes(file()), before) << plain;
  }

  // Protected under another entropy: it does not unprotect.
  save(R"({"email":"a@b.c","token":"t","expiresAt":9000000000000,"remember":true})",
       "vantorelle-machine-id-v1");
  // The same kind of record restores under the right entropy, so the entropy alone is what refuses
  // it here.
  EXPECT_FALSE(restore_stored_session());
  EXPECT_TRUE(fs::exists(file()));

  std::ofstream(file(), std::ios::trunc) << "not a protected blob";
  EXPECT_FALSE(restore_stored_session());
  EXPECT_TRUE(fs::exists(file()));
}

TEST_F(StoredSessionFileTest, WrittenSessionRestoresThroughTheStore) {
  // The other file tests save hand-written JSON; this one joins the real writer to the real reader
  // through the store.
  save(serialize_stored_session(session_of("a@b.c", "tok-2", 9'000'000'000'000, true)).view());
  const std::optional<StoredSession> session = restore_stored_session();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->token.view(), "tok-2");
}

TEST_F(StoredSessionFileTest, DeleteRemovesTheFileAndNeverFails) {
  delete_stored_session();  // no data folder yet
  save(R"({"email":"a@b.c","token":"t","expiresAt":9000000000000,"remember":true})");
  delete_stored_session();
  EXPECT_FALSE(fs::exists(file()));
  // Only the session file goes. The key file that saving created stays in the folder.
  EXPECT_TRUE(fs::exists(dir_.key_file()));
  // Deleting a file that is already gone must pass quietly; an exception here would fail the test.
  delete_stored_session();
  EXPECT_FALSE(restore_stored_session());
}

}  // namespace
}  // namespace vt
