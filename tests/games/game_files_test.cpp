// A package's file as the play and art routes answer it: the package reader's refusals become
// the handlers' failures, and an entry's content type is served only when it is a header value.
#include "games/game_files.hpp"
#include "http/api_error.hpp"
#include "package/game_package.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vt {
namespace {

// Writes the value as four bytes, lowest first, whatever the machine's own byte order: 513, which
// is 0x0201, becomes 01 02 00 00.
std::string u32_le(std::uint32_t value) {
  std::string out;
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
  return out;
}

// A version 1 package written by hand.
std::string raw_package(std::string_view index, std::string_view blob) {
  // The index length comes before the index so that a reader can find where the blob starts: with
  // an index of 20 bytes that is at byte 32, after the 4-byte mark and two 4-byte numbers.
  return "VTPK" + u32_le(1) + u32_le(static_cast<std::uint32_t>(index.size())) + std::string(index) +
         std::string(blob);
}

TEST(PackageFileAnswer, RefusedPathsBecomeTheHandlersFailures) {
  const json index = json::array({{{"p", "index.html"}, {"o", 0}, {"n", 2}, {"s", 2}, {"t", "text/html"}}});
  auto package = open_package(raw_package(index.dump(), "hi"));
  // Fatal, because the cases below dereference the package.
  ASSERT_TRUE(package) << package.error().text();
  struct Case {
    std::string path;
    unsigned status;
    std::string message;
  };
  // A path that climbs or has a backslash is refused as malformed with 400; a well-formed path
  // that is not in the index gives 404.
  const std::vector<Case> cases = {
      {"../index.html", 400, "Invalid content path."},
      {"js\\app.js", 400, "Invalid content path."},
      {"nothing.js", 404, "Not found."},
  };
  for (const auto& c : cases) {
    try {
      (void)package_file_answer(**package, c.path);
      // Reached when nothing was thrown. It does not end the test, so the remaining paths are
      // still tried.
      ADD_FAILURE() << "served " << c.path;
    } catch (const ApiError& error) {
      EXPECT_EQ(error.status, c.status) << c.path;
      EXPECT_EQ(error.message, c.message) << c.path;
    }
  }
  // An empty path is answered with index.html.
  EXPECT_EQ(*package_file_answer(**package, "").shared_body, "hi");
}

TEST(PackageFileAnswer, ContentTypeMustBeAHeaderValue) {
  // Each pair is the type in the index and the type served. A tab and bytes above 0x7F are allowed
  // in a header value; line breaks, 0x01 and 0x7F are not, and the whole type is then replaced,
  // not trimmed. A line feed let through would start a new header line.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"text/html; charset=utf-8", "text/html; charset=utf-8"},
      {"", ""},
      {"text/plain;\tq=1", "text/plain;\tq=1"},
      {"text/caf\xC3\xA9", "text/caf\xC3\xA9"},
      {"text/html\nx-evil: 1", "application/octet-stream"},
      {"text/html\r", "application/octet-stream"},
      {"text/html\x7F", "application/octet-stream"},
      {"text/html\x01", "application/octet-stream"},
  };
  for (const auto& [type, served] : cases) {
    const json index = json::array({{{"p", "f"}, {"o", 0}, {"n", 2}, {"s", 2}, {"t", type}}});
    auto package = open_package(raw_package(index.dump(), "hi"));
    ASSERT_TRUE(package) << package.error().text();
    const Response response = package_file_answer(**package, "f");
    EXPECT_EQ(response.status, 200u);
    ASSERT_TRUE(response.shared_body);
    EXPECT_EQ(*response.shared_body, "hi");
    // The header must be present even when the type is empty, so its presence is tested apart from
    // its value.
    ASSERT_TRUE(response.header("content-type")) << type;
    EXPECT_EQ(*response.header("content-type"), served) << type;
  }
}

}  // namespace
}  // namespace vt
