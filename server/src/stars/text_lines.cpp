/*
 * Cuts lines and leading white space off text without copying: the results are views into the
 * caller's text, which must outlive them.
 */
#include "stars/text_lines.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace vt {

std::optional<std::string_view> next_line(std::string_view& rest) {
  if (rest.empty()) return std::nullopt;
  const auto end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  // A '\r' is dropped only before a '\n' that was found; a last line without one keeps it.
  if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

std::string_view trim_space_start(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    // Malformed UTF-8 gives a negative c, which ends the trimming and stays in the result.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  return text.substr(static_cast<std::size_t>(begin));
}

}  // namespace vt
