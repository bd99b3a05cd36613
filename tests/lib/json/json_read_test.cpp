/*
 * Checks which texts parse_json refuses with a false result, and that dump_json still writes a
 * string holding invalid UTF-8.
 */
#include "lib/json/json_read.hpp"

#include <gtest/gtest.h>

namespace vt {
namespace {

TEST(JsonRead, RefusesWhatCouldHurt) {
  const std::string deep_ok = std::string(64, '[') + std::string(64, ']');
  const std::string too_deep = std::string(65, '[') + std::string(65, ']');
  EXPECT_TRUE(parse_json(deep_ok));
  EXPECT_FALSE(parse_json(too_deep));
  EXPECT_FALSE(parse_json(std::string(1'000'000, '{')));
  // Brackets inside strings do not count.
  EXPECT_TRUE(parse_json("[\"" + std::string(100, '[') + "\\\"\"]"));
  for (const char* bad : {"", "{", "nul", "{\"a\":}", "\"\xff\"", "[1,]"})
    EXPECT_FALSE(parse_json(bad)) << bad;
}

TEST(JsonRead, WriterNeverThrowsOnInvalidText) {
  // The literal is split because b is a hex digit and would join the escape. The lone byte comes
  // out as U+FFFD.
  const json value = {{"text", std::string("a\xff"
                                           "b")}};
  EXPECT_EQ(dump_json(value),
            "{\"text\":\"a\xef\xbf\xbd"
            "b\"}");
}

}  // namespace
}  // namespace vt
