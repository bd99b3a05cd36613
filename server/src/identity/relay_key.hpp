#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vt {

// The relay's Ed25519 public key: the key that every signed relay reply must verify with.
struct RelayPublicKey {
  std::array<unsigned char, 32> bytes{};
  bool operator==(const RelayPublicKey&) const = default;
};

// The key from its PEM form ("-----BEGIN PUBLIC KEY-----", one base64 line of the 44-byte
// Ed25519 SubjectPublicKeyInfo, "-----END PUBLIC KEY-----"). Tolerates surrounding white space,
// indented or wrapped base64 lines and line breaks written out as the two characters "\n".
// Nothing when the text does not hold an Ed25519 public key.
std::optional<RelayPublicKey> parse_relay_key_pem(std::string_view pem_text);

// Like parse_relay_key_pem, but a text that does not parse ends the process with
// "VANTORELLE_RELAY_PUBKEY is not an Ed25519 public key": only for the key built into the program.
RelayPublicKey expect_relay_key(std::string_view builtin_pem_text);

// The key built into the program (the VANTORELLE_RELAY_PUBKEY build setting), parsed at each call.
RelayPublicKey relay_public_key();

// The key's fingerprint shown to the user: the first 16 bytes of the SHA-256 of its 44-byte
// SubjectPublicKeyInfo, as 32 lower-case hexadecimal digits.
std::string relay_key_fingerprint(const RelayPublicKey& key);

}  // namespace vt
