/*
 * Derives an Ed25519 key pair from a seed and signs relay replies with it. The same seed gives the
 * same pair in each process, so separate programs can agree on a key without exchanging it. A
 * signed reply carries the values that were signed next to the signature.
 */
#include "support/test_relay_key.hpp"

#include "identity/base64.hpp"
#include "identity/signed_reply.hpp"

#include <sodium.h>

#include <chrono>
#include <stdexcept>

namespace vt::test {

TestSigningKey::TestSigningKey(std::string_view seed_hex) {
  // A negative result is the only failure: libsodium returns 1 when it was already initialised, as
  // it is from the second key on.
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to initialise");
  std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
  std::size_t length = 0;
  // 64 characters must decode without error to exactly 32 bytes; the size is checked first.
  if (seed_hex.size() != seed.size() * 2 ||
      sodium_hex2bin(seed.data(), seed.size(), seed_hex.data(), seed_hex.size(), nullptr, &length, nullptr) !=
          0 ||
      length != seed.size()) {
    throw std::invalid_argument("a signing key seed is 64 hexadecimal digits");
  }
  crypto_sign_seed_keypair(public_key_.bytes.data(), secret_key_.data(), seed.data());
  sodium_memzero(seed.data(), seed.size());
}

TestSigningKey::~TestSigningKey() {
  sodium_memzero(secret_key_.data(), secret_key_.size());
}

std::string TestSigningKey::public_key_pem() const {
  std::array<unsigned char, 44> spki = {0x30, 0x2A, 0x30, 0x05, 0x06, 0x03,
                                        0x2B, 0x65, 0x70, 0x03, 0x21, 0x00};
  // The key's 32 bytes follow the 12 fixed ones, filling the 44. In base64 that is 60 characters,
  // which fits on one PEM line without wrapping.
  std::copy(public_key_.bytes.begin(), public_key_.bytes.end(), spki.begin() + 12);
  return "-----BEGIN PUBLIC KEY-----\n" + encode_base64(spki) + "\n-----END PUBLIC KEY-----\n";
}

std::string TestSigningKey::sign(std::string_view message) const {
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  // The length output may be null because an Ed25519 signature has a fixed size of 64 bytes.
  crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), secret_key_.data());
  return encode_base64url(signature);
}

json TestSigningKey::signed_reply(const json& payload, std::string_view nonce, std::int64_t ts) const {
  return json{
      {"sig", sign(signed_message(nonce, ts, payload))}, {"nonce", nonce}, {"ts", ts}, {"payload", payload}};
}

std::int64_t unix_time_ms() {
  using namespace std::chrono;
  // Reads the system clock, so a test that moves the program's clock does not move these
  // time-stamps.
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace vt::test
