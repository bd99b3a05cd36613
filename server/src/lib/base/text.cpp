/*
 * Compares and lowers text one byte at a time through the constexpr lower_ascii(char), so no
 * locale is consulted.
 */
#include "lib/base/text.hpp"

#include <algorithm>

namespace vt {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower_ascii(c);
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower_ascii(x) == lower_ascii(y); });
}

bool ends_with_ignoring_ascii_case(std::string_view text, std::string_view suffix) {
  // Checked first, as a longer suffix would make the subtraction wrap and substr throw.
  return text.size() >= suffix.size() &&
         equals_ignoring_ascii_case(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace vt
