#pragma once
#include <string>
#include <string_view>

namespace vt {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// `bytes` as UTF-8 with every invalid sequence replaced by U+FFFD (as ICU's converters do), so
// that a child's output, a name or decoded query text can always enter JSON.
std::string lossy_utf8(std::string_view bytes);

}  // namespace vt

namespace vt {

// The first `max_chars` Unicode scalar values of valid UTF-8 text (never cuts inside one).
std::string first_chars(std::string_view text, std::size_t max_chars);

}  // namespace vt

namespace vt {

// Unicode white space removed from both ends of valid UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);

// Unicode white space removed from the start of UTF-8 text.
std::string_view trim_unicode_space_start(std::string_view text);

}  // namespace vt
