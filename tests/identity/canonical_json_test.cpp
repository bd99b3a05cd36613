#include "identity/canonical_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vt {
namespace {

struct CanonicalCase {
  std::string_view input;  // JSON text as the relay might send it
  std::string_view expected;
};

void expect_canonical(const std::vector<CanonicalCase>& cases) {
  for (const auto& [input, expected] : cases) {
    const auto value = parse_json(input);
    ASSERT_TRUE(value.has_value()) << input;
    EXPECT_EQ(canonical_json(*value), expected) << input;
  }
}

TEST(CanonicalJsonTest, IntegersThatFit64BitsArePlainDecimal) {
  expect_canonical({
      {"0", "0"},
      {"42", "42"},
      {"-7", "-7"},
      {"-0", "0"},
      {"9223372036854775807", "9223372036854775807"},
      {"9223372036854775808", "9223372036854775808"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      // One past either end is a double.
      {"18446744073709551616", "1.8446744073709552e+19"},
      {"-9223372036854775809", "-9.223372036854776e+18"},
  });
}

TEST(CanonicalJsonTest, DoublesInThePlainRangeKeepAPoint) {
  expect_canonical({
      {"1.0", "1.0"},
      {"2.50", "2.5"},
      {"1e2", "100.0"},
      {"1E2", "100.0"},
      {"0.0", "0.0"},
      {"-0.0", "-0.0"},
      {"0e5", "0.0"},
      {"0.1", "0.1"},
      {"-123.456", "-123.456"},
      {"12345678.9e3", "12345678900.0"},
      {"1e15", "1000000000000000.0"},
      {"9999999999999998.0", "9999999999999998.0"},
      {"0.00001", "0.00001"},
      {"0.000012345", "0.000012345"},
      {"-0.00001", "-0.00001"},
      {"0.30000000000000004", "0.30000000000000004"},
  });
}

TEST(CanonicalJsonTest, DoublesOutsideThePlainRangeUseAnExponent) {
  expect_canonical({
      {"1.5e-7", "1.5e-7"},
      {"0.000001", "1e-6"},
      {"0.0000099999", "9.9999e-6"},
      {"-1.25e-10", "-1.25e-10"},
      {"1e16", "1e+16"},
      {"12345678901234567890.0", "1.2345678901234567e+19"},
      {"-1e100", "-1e+100"},
      {"1.7976931348623157e308", "1.7976931348623157e+308"},
      {"5e-324", "5e-324"},
  });
}

TEST(CanonicalJsonTest, StringsEscapeOnlyQuotesBackslashesAndControls) {
  expect_canonical({
      {R"("")", R"("")"},
      {R"("a\"b\\c")", R"("a\"b\\c")"},
      {R"("\u0008\t\n\f\r")", R"("\b\t\n\f\r")"},
      {R"("\u0000\u0001\u000b\u001F")", R"("\u0000\u0001\u000b\u001f")"},
      {R"("\/ \u007f")", "\"/ \x7f\""},
      {R"("caf\u00e9 café")", "\"caf\xc3\xa9 caf\xc3\xa9\""},
      {R"("\ud83d\ude00")", "\"\xf0\x9f\x98\x80\""},
      {R"("\u2028")", "\"\xe2\x80\xa8\""},
  });
}

TEST(CanonicalJsonTest, ObjectsSortByKeyBytesAndNothingIsSpaced) {
  expect_canonical({
      {"{}", "{}"},
      {"[]", "[]"},
      {" [ true , false , null ] ", "[true,false,null]"},
      {R"({"b": 1, "a": [true, null, "line\nfeed"]})", R"({"a":[true,null,"line\nfeed"],"b":1})"},
      {R"({"a": 1, "B": 2})", R"({"B":2,"a":1})"},
      {R"({"ab": 1, "a": 2, "": 3})", R"({"":3,"a":2,"ab":1})"},
      {"{\"\xc3\xa9\": 1, \"z\": 2, \"Z\": 3, \"~\": 4}", "{\"Z\":3,\"z\":2,\"~\":4,\"\xc3\xa9\":1}"},
      {R"({"a": 1, "a": 2})", R"({"a":2})"},
      {R"({"k\"ey": {"y": [{}, [], [1.50, {"x": -0}]], "x": "\t"}})",
       R"({"k\"ey":{"x":"\t","y":[{},[],[1.5,{"x":0}]]}})"},
  });
}

TEST(CanonicalJsonTest, ValuesBuiltInCodeFollowTheSameForm) {
  const json value = {
      {"whole", 2.0}, {"count", std::uint64_t{3}}, {"delta", std::int64_t{-4}}, {"tiny", 1e-7}};
  EXPECT_EQ(canonical_json(value), R"({"count":3,"delta":-4,"tiny":1e-7,"whole":2.0})");
  // The reader refuses numbers beyond double range; a value built in code has no JSON form.
  EXPECT_EQ(canonical_json(json::array({std::numeric_limits<double>::infinity(), std::nan("")})),
            "[null,null]");
}

}  // namespace
}  // namespace vt
