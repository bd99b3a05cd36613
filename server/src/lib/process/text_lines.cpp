/*
 * Splits text into views of the caller's buffer, copying nothing.
 */
#include "lib/process/text_lines.hpp"

namespace vt {

std::optional<std::string_view> next_line(std::string_view& rest) {
  if (rest.empty()) return std::nullopt;
  const auto end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  // Without a closing "\n" the "\r" stays: "a\r" yields "a\r".
  if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

}  // namespace vt
