// Signed relay replies and the canonical JSON text they are signed over. The input is a reply's
// text: it is verified as it is (every check before the signature's), its value's canonical text
// must read back to the same text, and the value signed as a payload must verify and come back.
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "identity/canonical_json.hpp"
#include "identity/signed_reply.hpp"
#include "lib/json/json_read.hpp"

namespace {

constexpr std::string_view nonce = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
constexpr std::int64_t now_ms = 1'750'000'000'000;

struct SigningKey {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};

  SigningKey() {
    vt::fuzz::check(sodium_init() >= 0, "libsodium starts");
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    seed.fill(7);
    crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
  }

  vt::RelayPublicKey relay_key() const {
    vt::RelayPublicKey key;
    std::copy(public_key.begin(), public_key.end(), key.bytes.begin());
    return key;
  }

  std::string sign(std::string_view message) const {
    std::array<unsigned char, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), secret_key.data());
    std::string text(sodium_base64_ENCODED_LEN(signature.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING),
                     '\0');
    sodium_bin2base64(text.data(), text.size(), signature.data(), signature.size(),
                      sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    text.resize(text.find('\0'));
    return text;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const SigningKey signer;
  static const vt::RelayPublicKey key = signer.relay_key();
  const std::string_view text = vt::fuzz::as_text(data, size);

  (void)vt::check_identity_reply(text, nonce, key, now_ms);
  const std::optional<vt::json> value = vt::parse_json(text);
  if (!value) return 0;
  (void)vt::verify_signed_reply(*value, nonce, key, now_ms);

  // Canonical text is a fixed point: read back and written again, it is the same text.
  const std::string canonical = vt::canonical_json(*value);
  const std::optional<vt::json> reread = vt::parse_json(canonical);
  vt::fuzz::check(reread.has_value(), "canonical text is JSON");
  vt::fuzz::check(vt::canonical_json(*reread) == canonical, "canonical text written back is the same");

  // The value as the payload of a reply signed for this request verifies and comes back.
  const vt::json reply = {{"sig", signer.sign(vt::signed_message(nonce, now_ms, *value))},
                          {"nonce", nonce},
                          {"ts", now_ms},
                          {"payload", *value}};
  const std::optional<vt::json> sent = vt::parse_json(vt::dump_json(reply));
  if (!sent) return 0;  // one level deeper than the depth limit allows
  const auto verified = vt::verify_signed_reply(*sent, nonce, key, now_ms);
  vt::fuzz::check(verified.has_value(), "a correctly signed reply verifies");
  vt::fuzz::check(vt::canonical_json(*verified) == canonical, "the payload comes back unchanged");
  return 0;
}
