#pragma once
#include <optional>
#include <string_view>

namespace vt {

// The next line of `rest` without its "\n" or "\r\n" (a final line break starts no empty
// line); `rest` moves past it. Nothing once `rest` is empty.
std::optional<std::string_view> next_line(std::string_view& rest);

// Unicode white space removed from the start of UTF-8 text.
std::string_view trim_space_start(std::string_view text);

}  // namespace vt
