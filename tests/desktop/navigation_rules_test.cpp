#include "desktop/src/main/navigation_rules.hpp"

#include "desktop/fake_desktop.hpp"

#include <gtest/gtest.h>

namespace vt {
namespace {

Origin origin_from(std::string_view text) {
  const auto url = parse_web_url(text);
  EXPECT_TRUE(url) << text;
  const auto origin = origin_of(*url);
  EXPECT_TRUE(origin) << text;
  return origin.value_or(Origin{});
}

TEST(DesktopNavigation, OnlyTheAppOriginAndAboutBlankStay) {
  const Origin app = origin_from("http://127.0.0.1:5173");
  const std::vector<std::pair<std::string, bool>> cases = {
      {"http://127.0.0.1:5173/auth/bootstrap?k=abc", true},  // the start address
      {"http://127.0.0.1:5173/", true},                      // its redirect
      {"http://127.0.0.1:5173", true},
      {"http://127.0.0.1:5173/api/play/tumblo/index.html#x", true},
      {"HTTP://127.0.0.1:5173/x", true},             // schemes are case-insensitive
      {"http://127.1:5173/", true},                  // the same address written short
      {"http://127.0.0.1:05173/", true},             // the same port
      {"http://user:secret@127.0.0.1:5173/", true},  // credentials are not part of the origin
      {"about:blank", true},
      {"http://localhost:5173/", false},  // another host name for the same place
      {"http://127.0.0.1:5174/", false},
      {"http://127.0.0.1/", false},  // port 80
      {"https://127.0.0.1:5173/", false},
      {"ws://127.0.0.1:5173/api/session", false},
      {"http://[::1]:5173/", false},
      {"http://127.0.0.1:99999/", false},  // not a URL
      {"https://example.com/", false},
      {"about:blank#top", false},
      {"ABOUT:BLANK", false},
      {"about:srcdoc", false},
      {"data:text/html,<p>hi</p>", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"blob:http://127.0.0.1:5173/0c9f6f5e-9d1a-4a53-8d0e-1f2a3b4c5d6e", true},
      {"blob:http://127.0.0.1:5174/0c9f6f5e-9d1a-4a53-8d0e-1f2a3b4c5d6e", false},
      {"blob:null/0c9f6f5e-9d1a-4a53-8d0e-1f2a3b4c5d6e", false},
      {"blob:data:text/plain,x", false},
      {"", false},
      {"not a url", false},
      {"/relative/path", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(allows_navigation(app, url), allowed) << url;
}

TEST(DesktopNavigation, AMissingPortCountsAsTheSchemesDefault) {
  EXPECT_EQ(origin_from("http://127.0.0.1/"), origin_from("http://127.0.0.1:80/"));
  EXPECT_EQ(origin_from("https://example.com/a"), origin_from("https://example.com:443/b"));
  EXPECT_NE(origin_from("http://example.com/"), origin_from("https://example.com/"));
  EXPECT_TRUE(allows_navigation(origin_from("http://127.0.0.1:80"), "http://127.0.0.1/"));
}

TEST(DesktopNewWindow, OnlyHttpsAddressesReachTheBrowser) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://example.com/help", true},
      {"https://", true},
      {"HTTPS://example.com/", false},  // compared exactly
      {"Https://example.com/", false},
      {"http://example.com/", false},
      {" https://example.com/", false},
      {"https:/example.com/", false},
      {"mailto:help@example.com", false},
      {"blob:https://example.com/0c9f", false},
      {"javascript:open('https://example.com')", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& [url, opens] : cases) {
    test::FakeLinkOpener opener;
    open_new_window_request(url, opener);
    if (opens) {
      EXPECT_EQ(opener.opened, std::vector<std::string>{url}) << url;
    } else {
      EXPECT_TRUE(opener.opened.empty()) << url;
    }
  }
}

TEST(DesktopNewWindow, AFailedOpeningIsIgnored) {
  test::FakeLinkOpener opener;
  opener.fail = true;
  open_new_window_request("https://example.com/", opener);
  EXPECT_EQ(opener.opened.size(), 1u);
}

TEST(DesktopDownload, DialogDefaultsFollowTheSuggestedExtension) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"vantorelle-tumblo-overlay.gif", "gif"},
      {"vantorelle-tumblo-overlay.GIF", "gif"},
      {"picture.Gif", "gif"},
      {"/home/streamer/Downloads/vantorelle-tumblo-overlay.gif", "gif"},
      {"archive.tar.gif", "gif"},
      {std::string("name-\xff\xfe.gif"), "gif"},  // the rest of the name does not matter
      {"vantorelle-tumblo-overlay.png", "png"},
      {"picture.gifs", "png"},
      {"picture.jpeg", "png"},
      {"picture.gi", "png"},
      {"picture", "png"},
      {"picture.", "png"},
      {".gif", "png"},  // a hidden file's name, not an extension
      {"gif", "png"},
      {"gif.d/picture", "png"},
      {std::string("picture.g\xc4\xb1"
                   "f"),
       "png"},  // a dotless i is no ASCII letter
      {"", "png"},
  };
  for (const auto& [suggested, kind] : cases) {
    const SaveDefaults defaults = save_defaults_for(suggested);
    if (kind == "gif") {
      EXPECT_EQ(defaults.file_name, "vantorelle-overlay.gif") << suggested;
      EXPECT_EQ(defaults.extension, "gif") << suggested;
    } else {
      EXPECT_EQ(defaults.file_name, "vantorelle-overlay.png") << suggested;
      EXPECT_EQ(defaults.extension, "png") << suggested;
    }
  }
}

TEST(DesktopDownload, OnlyBlobDownloadsShowTheDialog) {
  for (const std::string url : {"http://127.0.0.1:5173/logo.png", "BLOB:http://127.0.0.1:5173/0c9f",
                                "https://example.com/file.gif", "data:image/png;base64,iVBORw0KGgo=", ""}) {
    test::FakeSaveDialog dialog;
    dialog.answer = "/tmp/out.png";
    EXPECT_FALSE(download_destination(url, "x.png", dialog)) << url;
    EXPECT_TRUE(dialog.shown.empty()) << url;
  }
}

TEST(DesktopDownload, TheChosenPathIsTheDestination) {
  test::FakeSaveDialog dialog;
  dialog.answer = "/home/streamer/Pictures/overlay.gif";
  const auto destination =
      download_destination("blob:http://127.0.0.1:5173/0c9f", "vantorelle-tumblo-overlay.gif", dialog);
  EXPECT_EQ(destination, std::optional<std::string>("/home/streamer/Pictures/overlay.gif"));
  ASSERT_EQ(dialog.shown.size(), 1u);
  EXPECT_EQ(dialog.shown[0].file_name, "vantorelle-overlay.gif");
  EXPECT_EQ(dialog.shown[0].extension, "gif");
}

TEST(DesktopDownload, ACancelledOrUnusableChoiceCancels) {
  for (const std::optional<std::string>& answer :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("/tmp/\xff\xfe.png")}) {
    test::FakeSaveDialog dialog;
    dialog.answer = answer;
    EXPECT_FALSE(download_destination("blob:http://127.0.0.1:5173/0c9f", "x.png", dialog));
    EXPECT_EQ(dialog.shown.size(), 1u);
  }
}

TEST(DesktopSaveDialog, ANameWithoutExtensionGetsTheDefault) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/home/s/overlay", "/home/s/overlay.png"},
      {"/home/s/overlay.gif", "/home/s/overlay.gif"},  // the user's own extension wins
      {"/home/s/overlay.jpeg", "/home/s/overlay.jpeg"},
      {"/home/s/overlay.", "/home/s/overlay."},
      {"/home/s.d/overlay", "/home/s.d/overlay.png"},
      {"/home/s/.overlay", "/home/s/.overlay.png"},
  };
  for (const auto& [chosen, expected] : cases)
    EXPECT_EQ(with_default_extension(chosen, "png").string(), expected) << chosen;
}

}  // namespace
}  // namespace vt
