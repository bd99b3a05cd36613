/*
 * Checks name cleaning against a table: control characters and outer spaces go, nothing left gives
 * the fallback, and the long name ends at its nineteenth letter without a trailing space.
 */
#include "games/page_test_actions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vt::test {
namespace {

TEST(CallerName, CleaningTable) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\x07  Ann ", "Ann"},         {"", "Vantorelle"},
      {"\x01 \x02  ", "Vantorelle"}, {"abcdefghijklmnopqrs tuvwxyz1234", "abcdefghijklmnopqrs"},
      {"Zoë\xc2\x85", "Zoë"},  // U+0085 is a control character
  };
  for (const auto& [name, cleaned] : cases) EXPECT_EQ(clean_caller_name(name), cleaned) << name;
}

}  // namespace
}  // namespace vt::test
