/*
 * Checks the strict record reader against one shared six-member shape. A record arrives as an
 * object with named members or as an array in member order, and both come back as the same list of
 * values in the order of the shape. Refusals are checked by the text of their message. The array
 * reader at the end applies the same shape to each element and adds the position to the message.
 */
#include "lib/json/json_strict.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vt {
namespace {

// The order here fixes the positions in the result. The false marks members that may be absent or
// null and then read as null; name leaves it out and is required.
constexpr std::array<JsonMember, 6> members{{
    {"name", JsonKind::string},
    {"count", JsonKind::u64, false},
    {"delta", JsonKind::i64, false},
    {"on", JsonKind::boolean, false},
    {"ratio", JsonKind::number, false},
    {"extra", JsonKind::any, false},
}};
const JsonRecordShape shape{"struct Sample", members};

TEST(JsonStrict, ReadsRecords) {
  struct Case {
    std::string text;
    json values;  // the record as a JSON array, for one comparison
  };
  // Members may come in any order, and unknown ones such as zz are dropped. In the array form 1e3
  // is accepted for ratio, because a number member takes floating point.
  const std::vector<Case> cases = {
      {R"({"name":"x"})", json::array({"x", nullptr, nullptr, nullptr, nullptr, nullptr})},
      {R"( {"extra":{"a":[1,{"b":null}]},"on":true,"delta":-3,"count":5,"name":"x","ratio":0.5,"zz":[{}]} )",
       json::parse(R"(["x",5,-3,true,0.5,{"a":[1,{"b":null}]}])")},
      {R"(["x",null,4,false,1e3,[1]])", json::parse(R"(["x",null,4,false,1000.0,[1]])")},
      {R"({"name":"x","count":null,"extra":null})",
       json::array({"x", nullptr, nullptr, nullptr, nullptr, nullptr})},
      {R"({"name":"x","count":18446744073709551615,"delta":-9223372036854775808})",
       json::parse(R"(["x",18446744073709551615,-9223372036854775808,null,null,null])")},
      {R"({"name":"x","count":-0})", json::array({"x", 0u, nullptr, nullptr, nullptr, nullptr})},
      {R"({"name":"x","delta":9223372036854775807})",
       json::array({"x", nullptr, INT64_MAX, nullptr, nullptr, nullptr})},
  };
  for (const auto& c : cases) {
    auto record = read_json_record(c.text, shape);
    // Stops before the record is dereferenced, since a refused one holds only an error.
    ASSERT_TRUE(record) << c.text << ": " << record.error().message;
    // JSON equality compares numbers by value across signed and unsigned kinds, so this can't tell
    // 5 from 5u; the checks after the loop do.
    EXPECT_EQ(json(*record), c.values) << c.text;
  }
  // Kinds are kept: a u64 member holds an unsigned number, an i64 member a signed one.
  auto record = read_json_record(R"(["x",3,4,null,null,null])", shape);
  ASSERT_TRUE(record);
  EXPECT_TRUE((*record)[1].is_number_unsigned());
  // is_number_integer is also true for unsigned numbers, hence the second half of the condition.
  EXPECT_TRUE((*record)[2].is_number_integer() && !(*record)[2].is_number_unsigned());
}

TEST(JsonStrict, RefusesWithReason) {
  // The object around extra is a level of its own, so nested(63) is 64 deep and nested(64) is 65.
  const auto nested = [](int levels) {
    return R"({"name":"x","extra":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  // Each reason is a part of the expected message; an empty one means the text must be accepted.
  // Duplicates are refused even under unknown names, with null values, or deep inside a member of
  // kind any.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\xEF\xBB\xBF{\"name\":\"x\"}", "byte-order mark"},
      {R"({"name":"x","name":"y"})", "duplicate field `name`"},
      {R"({"name":"x","other":1,"other":2})", "duplicate field `other`"},
      {R"({"name":"x","count":null,"count":null})", "duplicate field `count`"},
      {R"({"name":"x","extra":{"a":1,"a":2}})", "duplicate field `a`"},
      {R"({"name":"x","extra":[{"a":{"b":1,"b":1}}]})", "duplicate field `b`"},
      {R"({"count":1})", "missing field `name`"},
      {R"({"name":null})", "invalid type: null, expected a string"},
      {R"({"name":"x","count":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"name":"x","count":2e1})", "expected u64"},
      {R"({"name":"x","count":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"name":"x","count":18446744073709551616})", "out-of-range integer"},
      {R"({"name":"x","delta":9223372036854775808})", "expected i64"},
      {R"({"name":"x","delta":1.0})", "expected i64"},
      {R"({"name":"x","on":1})", "expected a boolean"},
      {R"({"name":"x","ratio":"1"})", "expected a number"},
      {R"({"name":["x"]})", "invalid type: sequence, expected a string"},
      {R"(["x",null,null,null,null])", "invalid length 5, expected struct Sample with 6 elements"},
      {R"(["x",null,null,null,null,null,null])", "more than 6 elements"},
      {R"("x")", "expected struct Sample"},
      {R"({"name":"x"} 1)", "syntax error"},
      {R"({"name":"x")", "syntax error"},
      {"", "syntax error"},
      {nested(63), ""},  // depth 64 in all: accepted
      {nested(64), "nesting deeper than 64 levels"},
  };
  for (const auto& [text, reason] : cases) {
    auto record = read_json_record(text, shape);
    // An empty reason needs its own branch, because find would match it in every message.
    if (reason.empty()) {
      EXPECT_TRUE(record) << text << ": " << record.error().message;
      continue;
    }
    ASSERT_FALSE(record) << text;
    EXPECT_NE(record.error().message.find(reason), std::string::npos)
        << text << ": " << record.error().message;
  }
}

TEST(JsonStrict, ArrayOfRecords) {
  auto empty = read_json_record_array(" [ ] ", shape);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // One array may mix both record forms.
  auto two = read_json_record_array(R"([{"name":"a"},["b",1,null,null,null,null]])", shape);
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0][0], "a");
  EXPECT_EQ((*two)[1][1], 1u);

  auto object = read_json_record_array(R"({"name":"a"})", shape);
  ASSERT_FALSE(object);
  EXPECT_EQ(object.error().message, "invalid type: map, expected a sequence");

  // The failing element is named by its position.
  auto third = read_json_record_array(R"([{"name":"a"},{"name":"b"},{"name":"c","name":"d"}])", shape);
  ASSERT_FALSE(third);
  // Positions count from zero, so the third record is element 2.
  EXPECT_EQ(third.error().message, "duplicate field `name` at element 2");
}

}  // namespace
}  // namespace vt
