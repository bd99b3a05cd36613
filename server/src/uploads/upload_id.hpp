#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vt {

// A fresh version 4 UUID from the system random source, hyphenated, in lower case.
std::string new_upload_id();

// The UUID written as 32 hexadecimal digits, hyphenated (8-4-4-4-12), hyphenated in braces, or
// hyphenated after "urn:uuid:", digits in either case; its hyphenated lower-case form.
std::optional<std::string> canonical_upload_id(std::string_view text);

}  // namespace vt
