/*
 * Runs each JSON text through json::parse and signed_64, and expects a value only for integers
 * within the signed 64-bit range.
 */
#include "lib/json/json_member.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace vt::test {
namespace {

TEST(JsonMember, Signed64TakesOnlyWholeNumbersThatFit) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  // 1.0 and 1e3 are whole in value but still refused: a decimal point or an exponent is enough to
  // give nullopt.
  const struct {
    const char* text;
    std::optional<std::int64_t> value;
  } cases[] = {
      {"0", 0},
      {"-5", -5},
      {"1700000000000", 1'700'000'000'000},
      {"9223372036854775807", max},
      {"-9223372036854775808", min},
      {"9223372036854775808", std::nullopt},  // one past the largest
      {"18446744073709551615", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"\"5\"", std::nullopt},
      {"null", std::nullopt},
      {"true", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(signed_64(json::parse(c.text)), c.value) << c.text;
}

}  // namespace
}  // namespace vt::test
