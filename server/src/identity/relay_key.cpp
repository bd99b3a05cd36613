#include "identity/relay_key.hpp"

#include "identity/base64.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace vt {
namespace {

// RFC 8410: SEQUENCE { SEQUENCE { OID 1.3.101.112 }, BIT STRING (0 unused bits) of 32 bytes }.
constexpr std::array<unsigned char, 12> ed25519_spki_prefix = {0x30, 0x2A, 0x30, 0x05, 0x06, 0x03,
                                                               0x2B, 0x65, 0x70, 0x03, 0x21, 0x00};

constexpr std::string_view white_space = " \t\n\r\f\v";

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(white_space);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(white_space);
  return text.substr(first, last - first + 1);
}

std::string_view builtin_relay_key_pem() {
#ifdef VANTORELLE_RELAY_PUBKEY
  return VANTORELLE_RELAY_PUBKEY;
#else
  return {};
#endif
}

}  // namespace

std::optional<RelayPublicKey> parse_relay_key_pem(std::string_view pem_text) {
  // Line breaks written out as the two characters "\n" (a key pasted into a build setting or a
  // one-line text) count as real ones, so the marker lines are still recognised as lines.
  std::string text(trim(pem_text));
  for (std::size_t at = 0; (at = text.find("\\n", at)) != std::string::npos;) text.replace(at, 2, "\n");

  std::string_view rest = trim(text);
  std::string body;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.starts_with("-----")) continue;  // the BEGIN and END markers
    body += trim(line);
  }

  const auto spki = decode_base64(body);
  if (!spki || spki->size() != ed25519_spki_prefix.size() + 32 ||
      !std::equal(ed25519_spki_prefix.begin(), ed25519_spki_prefix.end(), spki->begin())) {
    return std::nullopt;
  }
  RelayPublicKey key;
  std::copy(spki->begin() + ed25519_spki_prefix.size(), spki->end(), key.bytes.begin());
  return key;
}

RelayPublicKey expect_relay_key(std::string_view builtin_pem_text) {
  if (auto key = parse_relay_key_pem(builtin_pem_text)) return *key;
  // A defect of the build, not of any input: nothing can be verified without the key.
  std::fputs("VANTORELLE_RELAY_PUBKEY is not an Ed25519 public key\n", stderr);
  std::fflush(stderr);
  std::_Exit(1);
}

RelayPublicKey relay_public_key() {
  return expect_relay_key(builtin_relay_key_pem());
}

std::string relay_key_fingerprint(const RelayPublicKey& key) {
  std::array<unsigned char, ed25519_spki_prefix.size() + 32> spki;
  std::copy(ed25519_spki_prefix.begin(), ed25519_spki_prefix.end(), spki.begin());
  std::copy(key.bytes.begin(), key.bytes.end(), spki.begin() + ed25519_spki_prefix.size());
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest;
  crypto_hash_sha256(digest.data(), spki.data(), spki.size());
  char hex[16 * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest.data(), 16);
  return std::string(hex, 32);
}

}  // namespace vt
