#pragma once
#include "identity/identity_error.hpp"
#include "identity/relay_key.hpp"
#include "lib/json/json_read.hpp"

#include <boost/system/result.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace vt {

// How far a signed reply's `ts` may be from the PC clock, either way.
inline constexpr std::int64_t signed_reply_window_ms = 120'000;

// A fresh request nonce: 24 random bytes as 32 characters of base64url. Draw one for every
// request that is to be answered with a signed reply.
std::string new_nonce();

// The bytes the relay signs: nonce, "|", ts in decimal, "|", canonical JSON of the payload.
std::string signed_message(std::string_view nonce, std::int64_t ts, const json& payload);

// Checks that `reply` is a SignedReply (`sig`, `nonce`, `ts`, `payload`) that the holder of `key`
// made for `expected_nonce` within signed_reply_window_ms of `now_ms` (milliseconds since the
// Unix epoch), and gives a copy of its payload. The error's message() is the user-facing reason.
boost::system::result<json> verify_signed_reply(const json& reply, std::string_view expected_nonce,
                                                const RelayPublicKey& key, std::int64_t now_ms);

// The same against the built-in relay key and the PC clock.
boost::system::result<json> verify_signed_reply(const json& reply, std::string_view expected_nonce);

// Judges the body of an identity-proof response (whatever its status code): it must be JSON
// and a signed reply for `nonce`; the payload itself is not examined.
boost::system::result<void> check_identity_reply(std::string_view body, std::string_view nonce,
                                                 const RelayPublicKey& key, std::int64_t now_ms);

// The same against the built-in relay key and the PC clock.
boost::system::result<void> check_identity_reply(std::string_view body, std::string_view nonce);

}  // namespace vt
