/*
 * Gives IdentityError values a Boost.System category, so they can travel in an error_code beside
 * network errors and still yield readable text. The category class stays private to the file and
 * is reached through identity_category.
 */
#include "identity/identity_error.hpp"

#include <string>

namespace vt {
namespace {

class IdentityCategory final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "vantorelle.identity"; }

  std::string message(int value) const override {
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out a new one; numbers outside the enum reach the fallback below.
    switch (static_cast<IdentityError>(value)) {
      case IdentityError::not_signed:
        return "the relay's reply is not signed, so this is not the real Vantorelle server";
      case IdentityError::nonce_mismatch:
        return "the relay's reply does not match this request (possible replay)";
      case IdentityError::no_timestamp:
        return "the relay's reply has no timestamp";
      case IdentityError::outside_time_window:
        return "the relay's reply is too old or your PC clock is wrong";
      case IdentityError::no_payload:
        return "the relay's reply has no payload";
      case IdentityError::malformed_signature:
        return "the relay's signature is malformed";
      case IdentityError::invalid_signature:
        return "the relay's signature is invalid, so this is not the real Vantorelle server";
      case IdentityError::unreachable:
        return "could not reach Vantorelle";
      case IdentityError::identity_not_json:
        return "the server could not prove it is Vantorelle, so your password was not sent";
    }
    return "unknown relay identity error";
  }
};

}  // namespace

const boost::system::error_category& identity_category() noexcept {
  // Error codes refer to their category by pointer, and without an id categories compare by
  // address, so everyone must share this one object. It is created on first use, which the
  // language makes thread-safe.
  static const IdentityCategory category;
  return category;
}

}  // namespace vt
