/*
 * Checks which remote URLs are allowed, how URL text is normalised, and how a path is joined to
 * the admin base URL. Text first goes through parse_web_url, which gives a URL or nothing, and its
 * result feeds is_allowed_remote or admin_url. In the table wss and https pass for a remote host,
 * while ws and http pass only for loopback.
 */
#include "http/remote_address.hpp"

#include <gtest/gtest.h>

namespace vt {
namespace {

TEST(TransportRule, Table) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"wss://relay.example/relay", true},
      {"https://games.example", true},
      {"ws://127.0.0.1:8080/relay", true},
      {"ws://127.9.8.7/relay", true},
      {"ws://[::1]:9/relay", true},
      {"ws://localhost/relay", true},
      {"ws://LOCALHOST/relay", true},
      {"http://127.1/", true},  // numeric forms are addresses
      {"http://0x7f.0.0.1/", true},
      {"ws://192.168.1.10/relay", false},
      {"http://128.0.0.1/", false},
      {"http://localhost.example/", false},
      {"http://[::2]/", false},
      {"ftp://127.0.0.1/", false},
      {"file:///etc/passwd", false},
      {"WSS://relay.example/relay", true},
  };
  for (const auto& [text, allowed] : cases) {
    const auto url = parse_web_url(text);
    ASSERT_TRUE(url) << text;
    EXPECT_EQ(is_allowed_remote(*url), allowed) << text;
  }
}

// Outer spaces, tabs and line ends go, the host is lowered and backslashes become slashes.
TEST(WebUrl, NormalisesLikeABrowser) {
  EXPECT_EQ(parse_web_url("  https://Admin.Example/api\t/x\n ")->buffer(), "https://admin.example/api/x");
  EXPECT_EQ(parse_web_url("https:\\\\host\\a")->buffer(), "https://host/a");
  EXPECT_FALSE(parse_web_url("not a url"));
  EXPECT_FALSE(parse_web_url("http://1.2.3.4.5/"));
}

TEST(AdminUrl, AppendsThePath) {
  const auto base = *parse_web_url("https://admin.example");
  EXPECT_EQ(admin_url(base, "/api/version").buffer(), "https://admin.example/api/version");
  // This base ends in a slash, which must not be doubled.
  const auto with_slash = *parse_web_url("https://admin.example/");
  EXPECT_EQ(admin_url(with_slash, "/api/catalog-public").buffer(),
            "https://admin.example/api/catalog-public");
}

}  // namespace
}  // namespace vt
