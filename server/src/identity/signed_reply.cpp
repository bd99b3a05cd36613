/*
 * Judges whether a signed reply answers this request, is recent and verifies with a given key, and
 * hands out its payload only then. A caller draws a nonce, sends it with the request and passes
 * the same nonce in with the reply. The overloads that take text parse it and go on to the JSON
 * ones; the shorter overloads fill in the built-in key and the current clock. The checks run in a
 * fixed order and the first to fail decides the error.
 */
#include "identity/signed_reply.hpp"

#include "identity/base64.hpp"
#include "identity/canonical_json.hpp"
#include "lib/base/random.hpp"
#include "lib/json/json_member.hpp"

#include <sodium.h>

#include <chrono>
#include <limits>

namespace vt {
namespace {

// Spelled out because json would also take the bare enum (as a number), making the result ambiguous.
boost::system::error_code fail(IdentityError error) {
  return make_error_code(error);
}

std::int64_t unix_time_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The JSON parser stores a non-negative integer as unsigned and a negative one as signed, so both
// kinds must be accepted. A number written as 1.0 or 1e3 is a float and gives nothing.
std::optional<std::int64_t> as_int64(const json& value) {
  switch (value.type()) {
    case json::value_t::number_integer:
      return value.get<std::int64_t>();
    case json::value_t::number_unsigned: {
      const auto unsigned_value = value.get<std::uint64_t>();
      // The cast below would turn a larger value negative: 9223372036854775807 passes, one more
      // gives nothing.
      if (unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
      }
      return static_cast<std::int64_t>(unsigned_value);
    }
    case json::value_t::number_float:  // written with a fraction or an exponent
    case json::value_t::null:
    case json::value_t::object:
    case json::value_t::array:
    case json::value_t::string:
    case json::value_t::boolean:
    case json::value_t::binary:
    case json::value_t::discarded:
      return std::nullopt;
  }
  return std::nullopt;
}

bool within_window(std::int64_t now_ms, std::int64_t ts) {
  std::int64_t difference = 0;
  // A difference that does not even fit 64 bits is as far off as it gets.
  if (__builtin_sub_overflow(now_ms, ts, &difference)) return false;
  // Both ends count as inside: a reply 120000 ms old passes, one 120001 ms old does not.
  return difference >= -signed_reply_window_ms && difference <= signed_reply_window_ms;
}

}  // namespace

std::string new_nonce() {
  return random_base64url(24);
}

// Nonce "abc" and ts 5 give "abc|5|" followed by the payload. The text must match what was signed
// byte for byte, or verification fails.
std::string signed_message(std::string_view nonce, std::int64_t ts, const json& payload) {
  std::string message(nonce);
  message += '|';
  message += std::to_string(ts);
  message += '|';
  message += canonical_json(payload);
  return message;
}

// The signature comes last, so a reply that is both stale and wrongly signed is reported as
// outside the time window.
boost::system::result<json> verify_signed_reply(const json& reply, std::string_view expected_nonce,
                                                const RelayPublicKey& key, std::int64_t now_ms) {
  const json* sig = find_member(reply, "sig");
  if (sig == nullptr || !sig->is_string()) return fail(IdentityError::not_signed);

  const json* nonce = find_member(reply, "nonce");
  if (nonce == nullptr || !nonce->is_string() || nonce->get_ref<const std::string&>() != expected_nonce) {
    return fail(IdentityError::nonce_mismatch);
  }

  const json* ts_value = find_member(reply, "ts");
  const auto ts = ts_value == nullptr ? std::nullopt : as_int64(*ts_value);
  if (!ts) return fail(IdentityError::no_timestamp);
  if (!within_window(now_ms, *ts)) return fail(IdentityError::outside_time_window);

  const json* payload = find_member(reply, "payload");
  if (payload == nullptr) return fail(IdentityError::no_payload);

  const std::string message = signed_message(expected_nonce, *ts, *payload);

  // A 64-byte signature takes 86 base64url characters, or 88 with "==" padding; both spellings are
  // accepted.
  std::string_view sig_text = sig->get_ref<const std::string&>();
  while (sig_text.ends_with('=')) sig_text.remove_suffix(1);
  const auto signature = decode_base64url(sig_text);
  if (!signature) return fail(IdentityError::malformed_signature);
  [[maybe_unused]] static const int sodium_ready = sodium_init();  // idempotent and thread-safe
  // The size is tested first because the verify call reads exactly crypto_sign_BYTES from the
  // pointer, whatever the buffer holds.
  if (signature->size() != crypto_sign_BYTES ||
      crypto_sign_verify_detached(signature->data(), reinterpret_cast<const unsigned char*>(message.data()),
                                  message.size(), key.bytes.data()) != 0) {
    return fail(IdentityError::invalid_signature);
  }
  return *payload;
}

boost::system::result<json> verify_signed_reply(const json& reply, std::string_view expected_nonce) {
  const RelayPublicKey key = relay_public_key();
  return verify_signed_reply(reply, expected_nonce, key, unix_time_ms());
}

boost::system::result<void> check_identity_reply(std::string_view body, std::string_view nonce,
                                                 const RelayPublicKey& key, std::int64_t now_ms) {
  const auto reply = parse_json(body);
  if (!reply) return fail(IdentityError::identity_not_json);
  const auto verified = verify_signed_reply(*reply, nonce, key, now_ms);
  if (!verified) return verified.error();
  return {};
}

boost::system::result<void> check_identity_reply(std::string_view body, std::string_view nonce) {
  const RelayPublicKey key = relay_public_key();
  return check_identity_reply(body, nonce, key, unix_time_ms());
}

}  // namespace vt
