#include "identity/relay_key.hpp"

#include "support/test_relay_key.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace vt {
namespace {

// The Ed25519 public key of RFC 8410's example, whose SubjectPublicKeyInfo has this SHA-256:
// a1e9156054e04fac899ae9f275132cdc07a5dbc4ea2c2ad3a1ffc6e0d253681f.
constexpr std::string_view rfc_key_pem =
    "-----BEGIN PUBLIC KEY-----\n"
    "MCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE=\n"
    "-----END PUBLIC KEY-----\n";

const RelayPublicKey rfc_key = {{0x19, 0xbf, 0x44, 0x09, 0x69, 0x84, 0xcd, 0xfe, 0x85, 0x41, 0xba,
                                 0xc1, 0x67, 0xdc, 0x3b, 0x96, 0xc8, 0x50, 0x86, 0xaa, 0x30, 0xb6,
                                 0xb6, 0xcb, 0x0c, 0x5c, 0x38, 0xad, 0x70, 0x31, 0x66, 0xe1}};

TEST(RelayKeyTest, ParsesThePemFormAndItsLooseVariants) {
  const std::vector<std::string_view> texts = {
      rfc_key_pem,
      "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE=\n-----END "
      "PUBLIC KEY-----",
      "  \n-----BEGIN PUBLIC KEY-----\r\n  MCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE=\t\r\n"
      "-----END PUBLIC KEY-----\r\n\n",
      "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEAGb9E\nCWmEzf6FQbrBZ9w7lshQhqowtrbL\nDFw4rXAxZuE=\n"
      "-----END PUBLIC KEY-----\n",
      // Line breaks pasted as the two characters "\n" inside the base64.
      "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEAGb9ECWmEzf6F\\nQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE=\\n\n"
      "-----END PUBLIC KEY-----\n",
      // The whole PEM on one line with written-out breaks, as a build setting may hold it.
      "-----BEGIN PUBLIC KEY-----\\nMCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE=\\n"
      "-----END PUBLIC KEY-----\\n",
      // Markers are not checked, only left out.
      "MCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE=",
  };
  for (const auto text : texts) {
    EXPECT_EQ(parse_relay_key_pem(text), std::optional(rfc_key)) << text;
  }
}

TEST(RelayKeyTest, RefusesWhatIsNotAnEd25519PublicKey) {
  const std::vector<std::string_view> texts = {
      "",
      "\n\n",
      "not a key",
      "-----BEGIN PUBLIC KEY-----\n-----END PUBLIC KEY-----\n",
      // Padding is required.
      "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE\n-----END "
      "PUBLIC KEY-----\n",
      // base64url instead of base64 (this key has no "+" or "/", so mangle the alphabet).
      "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZu-=\n-----END "
      "PUBLIC KEY-----\n",
      // An X25519 key (OID 1.3.101.110) of the same length.
      "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VuAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE=\n-----END "
      "PUBLIC KEY-----\n",
      // 43 and 45 bytes.
      "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZg==\n-----END "
      "PUBLIC KEY-----\n",
      "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuEA\n-----END "
      "PUBLIC KEY-----\n",
      // Written-out breaks are not a licence for other junk.
      "-----BEGIN PUBLIC KEY-----\\nMCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE=\\n"
      "-----END PUBLIC KEY-----\\nx",
      "-----BEGIN PUBLIC KEY-----\\nMCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE=\\ "
      "-----END PUBLIC KEY-----",
      // A private key.
      "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEINTuctv5E1hK1bbY8fdp+K06/nwoy/HU++CXqI9EdVhC\n"
      "-----END PRIVATE KEY-----\n",
  };
  for (const auto text : texts) {
    EXPECT_EQ(parse_relay_key_pem(text), std::nullopt) << text;
  }
}

TEST(RelayKeyTest, FingerprintIsTheStartOfTheSpkiDigest) {
  EXPECT_EQ(relay_key_fingerprint(rfc_key), "a1e9156054e04fac899ae9f275132cdc");
  EXPECT_EQ(relay_key_fingerprint(test::TestSigningKey().public_key()), "9f209792a26735b8ec0fdbf6eb116a33");
}

TEST(RelayKeyTest, TestKeyPemRoundTrips) {
  const test::TestSigningKey key;
  EXPECT_EQ(key.public_key_pem(),
            "-----BEGIN PUBLIC KEY-----\n"
            "MCowBQYDK2VwAyEAH0brgDjxFx9qgqIqT0fcEHema6pwSzFCE6k1dD4MqiA=\n"
            "-----END PUBLIC KEY-----\n");
  EXPECT_EQ(key.public_key_pem().size(), 113u);
  EXPECT_EQ(parse_relay_key_pem(key.public_key_pem()), std::optional(key.public_key()));
}

TEST(RelayKeyDeathTest, BuiltInKeyThatDoesNotParseIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(expect_relay_key("-----BEGIN PUBLIC KEY-----\ngarbage\n-----END PUBLIC KEY-----\n"),
              ::testing::ExitedWithCode(1), "VANTORELLE_RELAY_PUBKEY is not an Ed25519 public key");
  EXPECT_EQ(expect_relay_key(rfc_key_pem), rfc_key);
}

TEST(RelayKeyTest, BuiltInKeyIsTheTestKeyInTestBuilds) {
#ifdef VANTORELLE_RELAY_PUBKEY
  // The fake relay signs with the test key, so a test build must carry its public half.
  EXPECT_EQ(relay_public_key(), test::TestSigningKey().public_key());
#else
  GTEST_SKIP() << "built without VANTORELLE_RELAY_PUBKEY";
#endif
}

}  // namespace
}  // namespace vt
