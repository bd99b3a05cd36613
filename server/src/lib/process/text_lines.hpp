#pragma once
#include <optional>
#include <string_view>

namespace vt {

// The next line of `rest` without its "\n" or "\r\n" (a final line break starts no empty
// line); `rest` moves past it. Nothing once `rest` is empty.
std::optional<std::string_view> next_line(std::string_view& rest);

}  // namespace vt
