#pragma once
#include <string>
#include <string_view>

namespace vt {

// ASCII case only, whatever the locale: header names, schemes, hosts, hex digests, file
// extensions and log levels are compared this way; every byte outside A-Z stays as it is.
constexpr char lower_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string lower_ascii(std::string_view text);

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);
bool ends_with_ignoring_ascii_case(std::string_view text, std::string_view suffix);

}  // namespace vt
