#pragma once
#include <boost/system/error_code.hpp>

#include <type_traits>

namespace vt {

// Why a relay reply was not accepted as the real relay's. Each message() is a complete,
// user-facing reason that callers pass on unchanged.
enum class IdentityError {
  not_signed = 1,       // no string `sig`
  nonce_mismatch,       // `nonce` missing, not a string or not this request's
  no_timestamp,         // `ts` missing or not a signed 64-bit integer
  outside_time_window,  // `ts` more than 120 s away from the PC clock
  no_payload,           // `payload` missing
  malformed_signature,  // `sig` is not base64url
  invalid_signature,    // the signature does not verify with the relay key
  unreachable,          // the identity request got no response
  identity_not_json,    // the identity response body is not JSON
};

const boost::system::error_category& identity_category() noexcept;

inline boost::system::error_code make_error_code(IdentityError error) noexcept {
  return {static_cast<int>(error), identity_category()};
}

}  // namespace vt

template <>
struct boost::system::is_error_code_enum<vt::IdentityError> : std::true_type {};
