#include "lib/base/utf8.hpp"

#include <gtest/gtest.h>

namespace vt::test {
namespace {

TEST(LossyUtf8, KeepsValidTextAndReplacesEachBadSequence) {
  EXPECT_EQ(lossy_utf8("Gr\xc3\xbc\xc3\x9f"
                       "e"),
            "Grüße");
  EXPECT_EQ(lossy_utf8(std::string("a\0b", 3)), std::string("a\0b", 3));
  // A cut sequence is one replacement; a byte that starts nothing is one each.
  EXPECT_EQ(lossy_utf8("x\xe2\x82"), "x\xef\xbf\xbd");
  EXPECT_EQ(lossy_utf8("\xff\xfe"), "\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(lossy_utf8("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");  // a surrogate
}

}  // namespace
}  // namespace vt::test
