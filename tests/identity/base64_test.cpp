#include "identity/base64.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace vt {
namespace {

using Bytes = std::vector<unsigned char>;

struct DecodeCase {
  std::string_view text;
  std::optional<Bytes> expected;
};

TEST(Base64Test, Base64UrlDecodingIsStrict) {
  const std::vector<DecodeCase> cases = {
      {"", Bytes{}},
      {"AA", Bytes{0x00}},
      {"AAE", Bytes{0x00, 0x01}},
      {"AAAB", Bytes{0x00, 0x00, 0x01}},
      {"-_8", Bytes{0xfb, 0xff}},
      {"_-A", Bytes{0xff, 0xe0}},
      {"A", std::nullopt},      // a lone final character holds no whole byte
      {"AAAAA", std::nullopt},  // likewise after a full group
      {"AB", std::nullopt},     // unused trailing bits must be zero
      {"AAF", std::nullopt},
      {"AA==", std::nullopt},  // no padding
      {"AA=", std::nullopt},
      {"+/8", std::nullopt},  // the standard alphabet is not base64url
      {"AA A", std::nullopt},
      {"AAA\n", std::nullopt},
      {std::string_view("AA\0", 3), std::nullopt},
      {"AA.", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(decode_base64url(text), expected) << '"' << text << '"';
  }
}

TEST(Base64Test, StandardBase64DecodingRequiresPadding) {
  const std::vector<DecodeCase> cases = {
      {"", Bytes{}},
      {"AA==", Bytes{0x00}},
      {"AAE=", Bytes{0x00, 0x01}},
      {"+/8=", Bytes{0xfb, 0xff}},
      {"AA", std::nullopt},
      {"AA=", std::nullopt},
      {"AB==", std::nullopt},
      {"-_8=", std::nullopt},
      {"AA==AA==", std::nullopt},
      {"AA== ", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(decode_base64(text), expected) << '"' << text << '"';
  }
}

TEST(Base64Test, EncodingUsesEachAlphabet) {
  const Bytes bytes = {0xfb, 0xff};
  EXPECT_EQ(encode_base64url(bytes), "-_8");
  EXPECT_EQ(encode_base64(bytes), "+/8=");
  EXPECT_EQ(encode_base64url(Bytes{}), "");
  const Bytes three = {'a', 'b', 'c'};
  EXPECT_EQ(encode_base64url(three), "YWJj");
  EXPECT_EQ(encode_base64(Bytes{'a'}), "YQ==");
}

}  // namespace
}  // namespace vt
