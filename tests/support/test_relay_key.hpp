#pragma once
#include "identity/relay_key.hpp"
#include "lib/json/json_read.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vt::test {

// Seed of the relay signing key that tests, the fake relay and the dev build share: the ASCII
// text "vantorelle test relay key seed 1" in hex. Never a real key.
inline constexpr std::string_view test_relay_key_seed_hex =
    "76616e746f72656c6c6520746573742072656c6179206b657920736565642031";

// An Ed25519 signing key derived from a 32-byte seed, signing as the relay does.
class TestSigningKey {
 public:
  // `seed_hex` is 64 hexadecimal digits; anything else is a defect of the test (throws).
  explicit TestSigningKey(std::string_view seed_hex = test_relay_key_seed_hex);
  ~TestSigningKey();
  TestSigningKey(const TestSigningKey&) = delete;
  TestSigningKey& operator=(const TestSigningKey&) = delete;

  const RelayPublicKey& public_key() const { return public_key_; }

  // The public key in the PEM form the program is built with (three lines, each ending "\n").
  std::string public_key_pem() const;

  // The detached Ed25519 signature of `message`, as base64url without padding.
  std::string sign(std::string_view message) const;

  // A SignedReply {sig, nonce, ts, payload} for `payload` as the relay would send it.
  json signed_reply(const json& payload, std::string_view nonce, std::int64_t ts) const;

 private:
  RelayPublicKey public_key_;
  std::array<unsigned char, 64> secret_key_{};
};

// Milliseconds since the Unix epoch by the PC clock, as replies are stamped.
std::int64_t unix_time_ms();

}  // namespace vt::test
