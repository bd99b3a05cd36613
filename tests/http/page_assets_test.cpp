// The studio page's files as the local host serves them from memory.
#include "support/running_host.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace vt::test {
namespace {

// Reads in binary mode so that the bytes can be compared exactly with the served body. A file that
// cannot be opened gives an empty string, which the caller has to check, or an empty answer would
// look right.
std::string source_file(const std::string& name) {
  // The page's two scripts and its style sheet are joined from their sources by the build,
  // beside the programs.
  const bool joined = name == "app.js" || name == "creative.js" || name == "app.css";
  const std::filesystem::path folder =
      joined ? std::filesystem::path(VANTORELLE_HOST_BINARY).parent_path() / "studio_page"
             : std::filesystem::path(VANTORELLE_SOURCE_DIR) / "server" / "web";
  std::ifstream file(folder / name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// One row of the table: the request path, the file name that source_file looks up, and the two
// header values that the answer must carry.
struct Asset {
  std::string route;
  std::string file;
  std::string content_type;
  std::string cache_control;
};

// The logo alone may be cached, for 86,400 seconds or one day. The page, its styles and its
// scripts are fetched anew each time.
const std::vector<Asset> assets = {
    {"/", "index.html", "text/html; charset=utf-8", "private, no-store"},
    {"/app.css", "app.css", "text/css; charset=utf-8", "private, no-store"},
    {"/app.js", "app.js", "text/javascript; charset=utf-8", "private, no-store"},
    {"/creative.js", "creative.js", "text/javascript; charset=utf-8", "private, no-store"},
    {"/overlay-editor.js", "overlay-editor.js", "text/javascript; charset=utf-8", "private, no-store"},
    {"/gif-encoder.js", "gif-encoder.js", "text/javascript; charset=utf-8", "private, no-store"},
    {"/logo.png", "logo.png", "image/png", "private, max-age=86400"},
};

TEST(PageAssets, EachRouteServesItsFileWithOneContentType) {
  RunningHost host;
  for (const auto& asset : assets) {
    const std::string expected = source_file(asset.file);
    ASSERT_FALSE(expected.empty()) << asset.file;
    // The query and the request's own headers change nothing.
    for (const std::string& target : {asset.route, asset.route + "?v=2"}) {
      // The Accept line asks for JSON on purpose: the content type must follow the route and not
      // what the request prefers.
      const auto reply = host.get(target, {"Accept: application/json", "Sec-Fetch-Site: same-origin"});
      ASSERT_TRUE(reply) << target;
      EXPECT_EQ(reply->status, 200) << target;
      EXPECT_EQ(reply->body, expected) << target;
      std::size_t content_types = 0;
      // Each comparison adds 0 or 1, so the sum is the number of content-type headers. A lookup by
      // name yields a single value and would not show a duplicate.
      for (const auto& [name, value] : reply->headers) content_types += name == "content-type";
      EXPECT_EQ(content_types, 1u) << target;
      EXPECT_EQ(reply->header("content-type"), asset.content_type) << target;
      EXPECT_EQ(reply->header("cache-control"), asset.cache_control) << target;
      EXPECT_EQ(reply->header("x-frame-options"), "DENY") << target;
      EXPECT_EQ(reply->header("x-content-type-options"), "nosniff") << target;
    }
  }
}

TEST(PageAssets, TheLogoIsAPngAndThePageNamesItsScripts) {
  RunningHost host;
  const auto logo = host.get("/logo.png");
  ASSERT_TRUE(logo);
  ASSERT_GE(logo->body.size(), 8u);
  // These eight bytes are the signature that every PNG file starts with.
  EXPECT_EQ(logo->body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

  const auto page = host.get("/");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("<title>Vantorelle Studio</title>"), std::string::npos);
  const auto app = page->body.find(R"(<script defer src="/app.js"></script>)");
  const auto creative = page->body.find(R"(<script defer src="/creative.js"></script>)");
  ASSERT_NE(app, std::string::npos);
  ASSERT_NE(creative, std::string::npos);
  // Deferred scripts run in document order, so the position of the tags is what makes app.js run
  // before creative.js.
  EXPECT_LT(app, creative);
  // The content security policy allows no inline script.
  EXPECT_EQ(page->body.find("<script>"), std::string::npos);
  EXPECT_EQ(page->body.find("javascript:"), std::string::npos);
}

TEST(PageAssets, NeedTheAccessCookieAndServeOnlyGet) {
  RunningHost host;
  for (const auto& asset : assets) {
    // Only the Host line is sent, so the request passes the guard and stops at the cookie check.
    // The refusal must carry no-store even for the logo, whose real answer may be cached for a
    // day.
    const auto refused = http_exchange(host.port(), request_text("GET", asset.route, {host.host_line()}));
    ASSERT_TRUE(refused) << asset.route;
    EXPECT_EQ(refused->status, 403) << asset.route;
    EXPECT_EQ(refused->body, "Open Vantorelle from its desktop app.") << asset.route;
    EXPECT_EQ(refused->header("cache-control"), "private, no-store") << asset.route;

    // The 405 shows that this request got past the cookie check and that the route exists but does
    // not take POST.
    const auto posted = host.send("POST", asset.route, {});
    ASSERT_TRUE(posted) << asset.route;
    EXPECT_EQ(posted->status, 405) << asset.route;
    EXPECT_EQ(posted->body, "") << asset.route;
  }
  // The link being offline (no relay here) does not gate the page.
  const auto page = host.get("/app.js");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
}

// Paths are matched exactly and by case. The page is served at / alone, so its file name is not a
// route, and a trailing slash or a folder prefix makes an unknown path. A 404 and not a 403 shows
// that the cookie check was passed.
TEST(PageAssets, OnlyTheListedNamesExist) {
  RunningHost host;
  for (const std::string target : {"/index.html", "/app.css/", "/App.js", "/web/app.js", "/logo.PNG"}) {
    const auto reply = host.get(target);
    ASSERT_TRUE(reply) << target;
    EXPECT_EQ(reply->status, 404) << target;
    EXPECT_EQ(reply->body, "") << target;
  }
}

}  // namespace
}  // namespace vt::test
