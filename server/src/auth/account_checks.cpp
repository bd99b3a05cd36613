/*
 * Brings an email address and a 6-digit code into one standard form and checks the length of a
 * password. Input that does not pass throws an api_bad_request with a sentence for the user. The
 * password is neither trimmed nor changed, so blanks in it count.
 */
#include "auth/account_checks.hpp"

#include "http/api_error.hpp"
#include "lib/base/utf8.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace vt {

namespace {

constexpr std::size_t max_email_bytes = 254;
constexpr std::size_t code_digits = 6;
constexpr std::size_t max_password_bytes = 1024;

}  // namespace

std::string normalize_email(std::string_view email) {
  const std::string_view trimmed = trim_unicode_space(email);
  // The root locale: the same mapping on every PC, whatever its language.
  icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(trimmed.data(), static_cast<int32_t>(trimmed.size())));
  text.toLower(icu::Locale::getRoot());
  std::string lowered;
  text.toUTF8String(lowered);
  if (lowered.empty() || lowered.size() > max_email_bytes || lowered.find('@') == std::string::npos)
    throw api_bad_request("Enter a valid email address.");
  return lowered;
}

std::string normalize_code(std::string_view code) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(code.data());
  const auto length = static_cast<int32_t>(code.size());
  std::string digits;
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // Ill-formed bytes give a negative value, are kept as they stand and so fail the digit test
    // below. White space is dropped anywhere, so "123 456" gives 123456.
    if (c >= 0 && u_isUWhiteSpace(c)) continue;
    digits.append(code.substr(start, i - start));
    if (digits.size() > code_digits) break;  // already too long: no need to read the rest
  }
  const bool six_digits =
      digits.size() == code_digits && digits.find_first_not_of("0123456789") == std::string::npos;
  if (!six_digits) throw api_bad_request("Enter the 6-digit code from the email.");
  return digits;
}

void check_password(std::string_view password) {
  if (password.empty() || password.size() > max_password_bytes) throw api_bad_request("Enter a password.");
}

}  // namespace vt
