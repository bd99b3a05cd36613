// The overlay export in the real window: the studio page in the real web view, signed in against
// the fakes, exports its overlay, and the real save dialog proposes its name and writes the PNG.
// The window harness (tests/desktop/window_harness) does the clicking inside the window's process.
#include "desktop/window_harness_test.hpp"
#include "lib/json/json_read.hpp"
#include "support/child_process.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vt {
namespace {

using namespace std::chrono_literals;

using test::build_folder;

class WindowExportTest : public test::WindowHarnessTest {
 protected:
  // One run of the harness with the save dialog pointed at save_; its JSON result (null on failure).
  json export_overlay(std::vector<std::string> extra) {
    auto environment = display_.environment();
    environment["NO_COLOR"] = "1";
    environment["LOCALAPPDATA"] = data_.root().string();
    // The toolkit notes saved files in the user's recent list and keeps caches under the home
    // folder: both stay in the test's folder.
    environment["HOME"] = data_.root().string();
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
      environment[name] = std::nullopt;
    std::vector<std::string> args{"--content", (build_folder / "content").string(), "--save-in",
                                  save_.path().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto finished = test::run(VANTORELLE_WINDOW_HARNESS_BINARY, args, environment, test::harness_cap);
    EXPECT_EQ(finished.exit_code, 0) << finished.err;
    // The log's console lines come first on the same output; the result is the last line.
    std::string_view out = finished.out;
    if (out.ends_with('\n')) out.remove_suffix(1);
    const auto last_end = out.rfind('\n');
    auto line = parse_json(last_end == std::string_view::npos ? out : out.substr(last_end + 1));
    EXPECT_TRUE(line && line->is_object()) << finished.out << finished.err;
    return line && line->is_object() ? *line : json(nullptr);
  }

  std::string convert(const std::vector<std::string>& args) {
    return test::run(programs_["convert"], args, {}, 20s).out;
  }

  // A pixel of a picture: red, green, blue and alpha, each 0 to 255 (all -1 when unreadable).
  std::array<int, 4> pixel(const std::filesystem::path& picture, int x, int y) {
    const std::string at = "p{" + std::to_string(x) + "," + std::to_string(y) + "}";
    std::string format;
    for (const char* channel : {"r", "g", "b", "a"})
      format += std::string(format.empty() ? "" : ",") + "%[fx:int(255*" + at + "." + channel + "+0.5)]";
    std::array<int, 4> rgba{-1, -1, -1, -1};
    const std::string text = convert({picture.string(), "-format", format, "info:"});
    (void)std::sscanf(text.c_str(), "%d,%d,%d,%d", &rgba[0], &rgba[1], &rgba[2], &rgba[3]);
    return rgba;
  }

  test::TempFolder save_;
};

TEST_F(WindowExportTest, ExportOpensTheSaveDialogWithItsNameAndWritesThePagesPng) {
  const auto screenshots = build_folder / "page-screenshots";
  std::filesystem::create_directories(screenshots);
  const auto screenshot = screenshots / "window-export-dialog.png";
  std::filesystem::remove(screenshot);

  const json result = export_overlay({"--screenshot", screenshot.string()});
  ASSERT_TRUE(result.is_object());
  // The page names its file vantorelle-tumblo-overlay.png; the dialog proposes the program's own name.
  EXPECT_EQ(result["suggestedName"], "vantorelle-overlay.png");
  EXPECT_TRUE(result["downloadUrl"].get<std::string>().starts_with("blob:http://127.0.0.1:")) << result;
  EXPECT_EQ(result["preview"], "1 card · 1080 × 1920");
  EXPECT_EQ(result["status"], "Transparent PNG ready. Add it to OBS/TikTok LIVE Studio as an image source.");
  EXPECT_EQ(result["cancelled"], false);
  // Only the finished file is left: no partial download beside it.
  EXPECT_EQ(result["folder"], json::array({"vantorelle-overlay.png"}));

  const auto file = save_.path() / "vantorelle-overlay.png";
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(result["saved"]["size"], std::filesystem::file_size(file));
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GE(bytes.size(), 8u);
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(convert({file.string(), "-format", "%m %w %h", "info:"}), "PNG 1080 1920");

  // Transparent where nothing is drawn; the new rule's Jump card is a help card at the top of
  // the right column (left edge 885.6, top 103.1): its blue border, and the character inside.
  using Rgba = std::array<int, 4>;
  const std::pair<int, int> empty_places[] = {{0, 0}, {540, 1000}, {150, 200}, {1079, 1919}};
  for (const auto& [x, y] : empty_places) EXPECT_EQ(pixel(file, x, y), (Rgba{0, 0, 0, 0})) << x << "," << y;
  EXPECT_EQ(pixel(file, 888, 190), (Rgba{47, 155, 255, 255}));
  // The character's orange body fills the middle of the card's picture.
  const auto [r, g, b, a] = pixel(file, 955, 200);
  EXPECT_TRUE(r > 220 && g > 140 && g < 190 && b < 90 && a == 255) << r << "," << g << "," << b << "," << a;

  // The screen while the dialog was open, for a look.
  ASSERT_TRUE(std::filesystem::exists(screenshot));
  EXPECT_EQ(convert({screenshot.string(), "-format", "%w %h", "info:"}), "1600 1000");
}

// The dialog opens where a Linux desktop keeps pictures: the user-dirs pictures folder, else
// ~/Pictures, else home; and once the user has saved somewhere, there.
TEST_F(WindowExportTest, TheSaveDialogOpensInThePicturesFolderThenWhereTheLastSaveWent) {
  const auto home = data_.root();
  struct Case {
    const char* what;
    std::vector<std::filesystem::path> folders;  // made under home
    std::string user_dirs;                       // ~/.config/user-dirs.dirs, when not empty
    std::filesystem::path expected;
  };
  const Case cases[] = {
      {"only home", {}, "", home},
      {"~/Pictures", {"Pictures"}, "", home / "Pictures"},
      {"user-dirs' pictures folder",
       {"Pictures", "Bilder"},
       "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n",
       home / "Bilder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* made : {"Pictures", "Bilder", ".config"}) std::filesystem::remove_all(home / made);
    for (const auto& folder : c.folders) std::filesystem::create_directories(home / folder);
    if (!c.user_dirs.empty()) {
      std::filesystem::create_directories(home / ".config");
      std::ofstream(home / ".config" / "user-dirs.dirs") << c.user_dirs;
    }
    for (const auto& entry : std::filesystem::directory_iterator(save_.path()))
      std::filesystem::remove(entry);
    // Two exports in one run: the second dialog opens where the first one saved.
    const json result = export_overlay({"--exports", "2"});
    ASSERT_TRUE(result.is_object());
    EXPECT_EQ(result["startFolders"], json::array({c.expected.string(), save_.path().string()}));
    EXPECT_EQ(result["folder"], json::array({"vantorelle-overlay-2.png", "vantorelle-overlay.png"}));
  }
}

TEST_F(WindowExportTest, CancellingTheSaveDialogLeavesNoFile) {
  const json result = export_overlay({"--cancel"});
  ASSERT_TRUE(result.is_object());
  EXPECT_EQ(result["suggestedName"], "vantorelle-overlay.png");
  EXPECT_EQ(result["cancelled"], true);
  EXPECT_EQ(result["saved"], nullptr);
  EXPECT_EQ(result["folder"], json::array());
  EXPECT_TRUE(std::filesystem::is_empty(save_.path()));
}

}  // namespace
}  // namespace vt
