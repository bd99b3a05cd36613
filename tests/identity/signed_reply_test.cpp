/*
 * Checks how a relay's signed JSON reply is accepted or refused. Each test builds or parses a
 * reply, hands it over with the expected nonce, the test key's public half and a clock reading,
 * and compares the payload or the error that comes back. The fixture signs one fixed payload, and
 * the table of faults spoils a fresh copy of that reply for each case. The clock is an argument,
 * so the time limits are tested without waiting. The last tests cover the raw text form of a reply
 * and the random nonces that tie a reply to its request.
 */
#include "identity/signed_reply.hpp"

#include "identity/base64.hpp"
#include "support/test_relay_key.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <set>

namespace vt {
namespace {

// Milliseconds, the unit of both ts and the clock argument: the window test below writes 120
// seconds as 120'000.
constexpr std::int64_t now = 1'700'000'000'000;
// Has 32 characters, the length NonceTest expects of new_nonce. Cases below change its last digit
// or the case of its first letter, so the match must be exact.
constexpr std::string_view nonce = "bm9uY2Utb2YtdGhpcy1yZXF1ZXN0LTI0";

class SignedReplyTest : public ::testing::Test {
 protected:
  const test::TestSigningKey key_;
  // The small fraction puts the written form of a floating-point number into the signed text.
  const json payload_ = {{"machineId", "0123456789abcdef0123456789abcdef"}, {"ratio", 1.5e-7}};

  json good_reply(std::int64_t ts = now) const { return key_.signed_reply(payload_, nonce, ts); }

  // Fixes the nonce, the key and the clock so that the reply alone varies. Tests that need another
  // nonce or time call verify_signed_reply directly.
  boost::system::result<json> verify(const json& reply) const {
    return verify_signed_reply(reply, nonce, key_.public_key(), now);
  }

  // The failure's user-facing text, or "ok".
  std::string outcome(const json& reply) const {
    const auto result = verify(reply);
    return result ? "ok" : result.error().message();
  }
};

TEST_F(SignedReplyTest, GoodReplyGivesItsPayload) {
  const auto result = verify(good_reply());
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(*result, payload_);
}

// Signatures made by an independent Ed25519 implementation with the test key over the texts
// "N|42|{}" and "N|42|{"a":[true,null,"line\nfeed"],"b":1,"c":1.5e-7,"d":1000000000000000.0}".
TEST_F(SignedReplyTest, VerifiesIndependentlyMadeSignatures) {
  const auto empty = parse_json(
      R"({"sig": "g5viW96IsbIQKU55zO16241d7LPSsm5MnM57GR17WQYNDlC6gl5IGVCBGA2bVMcaRSUalNFbvX1PejkJXXqOAQ",
          "nonce": "N", "ts": 42, "payload": {}})");
  ASSERT_TRUE(empty);
  // The clock argument is 42 as well, so the age is zero and the signature decides.
  EXPECT_TRUE(verify_signed_reply(*empty, "N", key_.public_key(), 42));

  // The relay's own spacing and member order do not matter: the canonical text is signed.
  const auto nested = parse_json(
      R"({"payload": {"d": 1e15, "c": 0.00000015, "b": 1, "a": [true, null, "line\nfeed"]}, "ts": 42,
          "nonce": "N", "extra": "ignored",
          "sig": "SdQSQvdByylz5ufjA-1CpmoPOWAVOpDJsnGkiEM6eoKzQEWn-OPYJxsRUnVFLh5veQKcmj2Gs0q85wpyhjvIDQ"})");
  ASSERT_TRUE(nested);
  // The reply writes 1e15 and 0.00000015 where the signed text has 1000000000000000.0 and 1.5e-7.
  // It verifies only if parsing and writing again give exactly the signed text.
  const auto result = verify_signed_reply(*nested, "N", key_.public_key(), 42);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->at("b"), 1);
}

TEST_F(SignedReplyTest, SignedMessageJoinsNonceTimeAndCanonicalPayload) {
  EXPECT_EQ(signed_message("N", 42, json::object()), "N|42|{}");
  // The members go in as b, a and come out sorted and without spaces; the negative time keeps its
  // minus sign.
  EXPECT_EQ(signed_message("N", -5, json{{"b", 1}, {"a", nullptr}}), R"(N|-5|{"a":null,"b":1})");
}

TEST_F(SignedReplyTest, EachFailureGivesItsText) {
  struct Case {
    // Gets the whole reply by reference, so a case can alter one member or replace everything.
    std::string name;
    std::function<void(json&)> change;
    std::string expected;
  };
  const std::string not_signed = "the relay's reply is not signed, so this is not the real Vantorelle server";
  const std::string replay = "the relay's reply does not match this request (possible replay)";
  const std::string no_ts = "the relay's reply has no timestamp";
  const std::string clock = "the relay's reply is too old or your PC clock is wrong";
  const std::string no_payload = "the relay's reply has no payload";
  const std::string malformed = "the relay's signature is malformed";
  const std::string invalid = "the relay's signature is invalid, so this is not the real Vantorelle server";
  // Makes replies that are well formed and properly signed, yet do not verify under key_.
  const test::TestSigningKey other_key("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");

  // A timestamp must be an integer that fits signed 64 bits: a double equal to now counts as none,
  // while the 64-bit minimum and maximum are read and then fail the clock check. In the same way a
  // null payload is present and fails on its signature, and an empty sig decodes to no bytes,
  // which is invalid rather than malformed.
  const std::vector<Case> cases = {
      {"reply is null", [](json& r) { r = nullptr; }, not_signed},
      {"reply is an array", [](json& r) { r = json::array({r}); }, not_signed},
      {"sig missing", [](json& r) { r.erase("sig"); }, not_signed},
      {"sig a number", [](json& r) { r["sig"] = 12; }, not_signed},
      {"sig missing before other faults",
       [](json& r) {
         // The nonce and payload are gone too and ts is text, yet the missing signature must be
         // what is reported.
         r = json{{"ts", "x"}};
       },
       not_signed},
      {"nonce missing", [](json& r) { r.erase("nonce"); }, replay},
      {"nonce a number", [](json& r) { r["nonce"] = 7; }, replay},
      {"nonce of another request", [](json& r) { r["nonce"] = "bm9uY2Utb2YtdGhpcy1yZXF1ZXN0LTI1"; }, replay},
      {"nonce differs in case", [](json& r) { r["nonce"] = "BM9uY2Utb2YtdGhpcy1yZXF1ZXN0LTI0"; }, replay},
      {"ts missing", [](json& r) { r.erase("ts"); }, no_ts},
      {"ts a string", [](json& r) { r["ts"] = std::to_string(now); }, no_ts},
      {"ts with a fraction", [](json& r) { r["ts"] = static_cast<double>(now); }, no_ts},
      {"ts beyond signed 64 bits", [](json& r) { r["ts"] = std::numeric_limits<std::uint64_t>::max(); },
       no_ts},
      {"ts null", [](json& r) { r["ts"] = nullptr; }, no_ts},
      {"ts far in the past", [](json& r) { r["ts"] = std::numeric_limits<std::int64_t>::min(); }, clock},
      {"ts far in the future", [](json& r) { r["ts"] = std::numeric_limits<std::int64_t>::max(); }, clock},
      {"payload missing", [](json& r) { r.erase("payload"); }, no_payload},
      {"sig in standard base64", [](json& r) { r["sig"] = std::string(86, '+'); }, malformed},
      {"sig with a space", [](json& r) { r["sig"] = " " + r["sig"].get<std::string>(); }, malformed},
      {"sig with padding in the middle", [](json& r) { r["sig"] = "AA==" + r["sig"].get<std::string>(); },
       malformed},
      {"sig with non-zero trailing bits",
       [](json& r) {
         auto sig = r["sig"].get<std::string>();
         // 86 characters carry 516 bits and a 64-byte signature needs 512. 'B' has the value 1, so
         // it sets the lowest of the four spare bits.
         sig.back() = 'B';  // the last of 86 characters carries 4 unused bits, canonically zero
         r["sig"] = sig;
       },
       malformed},
      {"sig empty", [](json& r) { r["sig"] = ""; }, invalid},
      {"sig one byte short",
       [](json& r) {
         // Decoding, cutting and encoding again leaves proper base64url of 63 bytes, so the text
         // passes decoding and fails at the signature check.
         auto bytes = *decode_base64url(r["sig"].get<std::string>());
         bytes.pop_back();
         r["sig"] = encode_base64url(bytes);
       },
       invalid},
      {"payload altered", [](json& r) { r["payload"]["ratio"] = 1.5e-6; }, invalid},
      {"payload gains a member", [](json& r) { r["payload"]["extra"] = true; }, invalid},
      {"payload replaced by null", [](json& r) { r["payload"] = nullptr; }, invalid},
      {"ts altered within the window", [](json& r) { r["ts"] = now + 1; }, invalid},
      {"signed by another key", [&](json& r) { r = other_key.signed_reply(r["payload"], nonce, now); },
       invalid},
      {"signed for another nonce, nonce field rewritten",
       [&](json& r) {
         r = key_.signed_reply(r["payload"], "another-nonce", now);
         // With the expected nonce written back, the nonce comparison passes. The signature still
         // covers "another-nonce", which is how the swap is found.
         r["nonce"] = nonce;
       },
       invalid},
      {"signature bit flipped",
       [](json& r) {
         auto bytes = *decode_base64url(r["sig"].get<std::string>());
         // The length and the alphabet stay right, so this reaches the signature check itself.
         bytes[10] ^= 0x01;
         r["sig"] = encode_base64url(bytes);
       },
       invalid},
  };
  for (const auto& c : cases) {
    // A new reply for each case keeps one case's change out of the next.
    json reply = good_reply();
    c.change(reply);
    EXPECT_EQ(outcome(reply), c.expected) << c.name;
  }
}

TEST_F(SignedReplyTest, AcceptsUpTo120SecondsEitherWay) {
  const std::string clock = "the relay's reply is too old or your PC clock is wrong";
  // The limit is inclusive: a difference of 120'000 ms passes and 120'001 does not, in either
  // direction.
  EXPECT_EQ(outcome(good_reply(now - 120'000)), "ok");
  EXPECT_EQ(outcome(good_reply(now + 120'000)), "ok");
  EXPECT_EQ(outcome(good_reply(now - 120'001)), clock);
  EXPECT_EQ(outcome(good_reply(now + 120'001)), clock);
}

TEST_F(SignedReplyTest, ExtremeClocksAndTimestampsDoNotOverflow) {
  const auto min = std::numeric_limits<std::int64_t>::min();
  const auto max = std::numeric_limits<std::int64_t>::max();
  const std::string clock = "the relay's reply is too old or your PC clock is wrong";
  // Signs every timestamp properly, so the clock check alone can refuse it.
  const auto verify_at = [&](std::int64_t ts, std::int64_t clock_now) {
    const auto result =
        verify_signed_reply(key_.signed_reply(payload_, nonce, ts), nonce, key_.public_key(), clock_now);
    return result ? std::string("ok") : result.error().message();
  };
  EXPECT_EQ(verify_at(min, now), clock);
  // The difference is 2^63, one more than a signed 64-bit integer holds. Wrapped, it would be
  // negative and could pass for a small one.
  EXPECT_EQ(verify_at(max, -1), clock);
  // Here the distance is 2^63 + 1, the same trap with the clock ahead of the timestamp.
  EXPECT_EQ(verify_at(min, 1), clock);
  // Exactly 120'000 apart at the very end of the range, so a distant date is no fault in itself.
  EXPECT_EQ(verify_at(min, min + 120'000), "ok");
  EXPECT_EQ(verify_at(max, max), "ok");
  EXPECT_EQ(verify_at(-5, 0), "ok");  // negative times are signed with their "-"
}

TEST_F(SignedReplyTest, NullPayloadIsPresent) {
  const auto result = verify(key_.signed_reply(nullptr, nonce, now));
  ASSERT_TRUE(result) << result.error().message();
  // A signed null comes back as the payload; the error for a lacking payload needs the member to
  // be absent.
  EXPECT_TRUE(result->is_null());
}

TEST_F(SignedReplyTest, TrailingPaddingOnTheSignatureIsTolerated) {
  json reply = good_reply();
  const std::string sig = reply["sig"];
  // Two signs would complete 86 characters to a multiple of four, but one and three are taken as
  // well.
  for (const std::string& padded : {sig + "=", sig + "==", sig + "==="}) {
    reply["sig"] = padded;
    EXPECT_EQ(outcome(reply), "ok") << padded;
  }
}

TEST_F(SignedReplyTest, StandardAlphabetSignatureIsMalformed) {
  // The independently made signature above holds "-" characters; in standard base64 they are "+".
  const auto reply = parse_json(
      R"({"sig": "SdQSQvdByylz5ufjA+1CpmoPOWAVOpDJsnGkiEM6eoKzQEWn+OPYJxsRUnVFLh5veQKcmj2Gs0q85wpyhjvIDQ==",
          "nonce": "N", "ts": 42,
          "payload": {"a": [true, null, "line\nfeed"], "b": 1, "c": 1.5e-7, "d": 1000000000000000.0}})");
  ASSERT_TRUE(reply);
  // Everything but sig equals the reply that verified earlier, and padding alone is tolerated, so
  // the "+" characters are what fails.
  const auto result = verify_signed_reply(*reply, "N", key_.public_key(), 42);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), IdentityError::malformed_signature);
}

TEST_F(SignedReplyTest, IdentityReplyMustBeJsonAndSigned) {
  const std::string good = dump_json(good_reply());
  EXPECT_TRUE(check_identity_reply(good, nonce, key_.public_key(), now));

  const auto html = check_identity_reply("<html><body>500 Internal Server Error</body></html>", nonce,
                                         key_.public_key(), now);
  ASSERT_FALSE(html);
  EXPECT_EQ(html.error().message(),
            "the server could not prove it is Vantorelle, so your password was not sent");

  const auto empty = check_identity_reply("", nonce, key_.public_key(), now);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), IdentityError::identity_not_json);

  // This is valid JSON, so it goes on to the signature check, whose own error comes out instead of
  // the identity text.
  const auto unsigned_reply = check_identity_reply(R"({"payload": {}})", nonce, key_.public_key(), now);
  ASSERT_FALSE(unsigned_reply);
  EXPECT_EQ(unsigned_reply.error().message(),
            "the relay's reply is not signed, so this is not the real Vantorelle server");

  const auto other_nonce = check_identity_reply(good, "another-nonce", key_.public_key(), now);
  ASSERT_FALSE(other_nonce);
  EXPECT_EQ(other_nonce.error(), IdentityError::nonce_mismatch);
}

TEST(NonceTest, NoncesAre24RandomBytesIn32Base64UrlCharacters) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string nonce_text = new_nonce();
    // 24 bytes are 192 bits, which is exactly 32 characters of 6 bits, so there is no padding.
    ASSERT_EQ(nonce_text.size(), 32u) << nonce_text;
    EXPECT_TRUE(std::all_of(nonce_text.begin(), nonce_text.end(), [](char c) {
      // std::isalnum is undefined for negative values, which a plain char may hold.
      return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
    })) << nonce_text;
    const auto bytes = decode_base64url(nonce_text);
    ASSERT_TRUE(bytes) << nonce_text;
    EXPECT_EQ(bytes->size(), 24u);
    seen.insert(nonce_text);
  }
  // A repeat among 64 values of 192 random bits is practically impossible, so one would mean the
  // bytes are not random.
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace vt
