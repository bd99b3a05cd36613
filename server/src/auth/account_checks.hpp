#pragma once
#include <string>
#include <string_view>

namespace vt {

// The input checks of the account routes. Each throws ApiError 400 with the page's sentence.

// White space trimmed from both ends, then the full Unicode lower-case mapping (a final capital
// sigma becomes a final small sigma); valid when 1 to 254 bytes remain and they hold "@".
// Else "Enter a valid email address.".
std::string normalize_email(std::string_view email);

// Every white-space character removed wherever it stands; valid when exactly six ASCII digits
// remain. Else "Enter the 6-digit code from the email.".
std::string normalize_code(std::string_view code);

// 1 to 1,024 bytes, taken as given (never trimmed). Else "Enter a password.".
void check_password(std::string_view password);

}  // namespace vt
