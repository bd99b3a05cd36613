// The page's own dialog, the Now playing rail and every view at the window's two sizes as they
// are drawn in the real window (the web view under a private X server with its default
// settings), judged from screenshots and the page's own measures. The window
// harness (tests/desktop/window_harness) walks the page and takes the pictures; the pixels decide.
#include "desktop/window_harness_test.hpp"
#include "lib/json/json_read.hpp"
#include "support/child_process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vt {
namespace {

using test::build_folder;

// Often enough that a dialog drawn late even now and then shows: a web view whose frames lag
// behind the page missed most openings.
constexpr int openings = 10;

using Rgb = std::array<int, 3>;
constexpr Rgb surface{0x17, 0x19, 0x25};        // the dialog's box in the default theme
constexpr Rgb danger_button{0x5d, 0x2b, 0x36};  // its OK button when it asks about a loss

struct Rect {
  double left = 0, top = 0, width = 0, height = 0;
  double right() const { return left + width; }
  double bottom() const { return top + height; }
};

Rect rect_of(const json& value) {
  if (!value.is_array() || value.size() != 4) return {};
  return {value[0].get<double>(), value[1].get<double>(), value[2].get<double>(), value[3].get<double>()};
}

// The mean colour of a part of a picture and the brightest channel value in it (0 to 1).
struct Patch {
  Rgb mean{-1, -1, -1};
  double brightest = -1;
};

bool near(const Rgb& a, const Rgb& b, int tolerance) {
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::abs(a[i] - b[i]) > tolerance) return false;
  return true;
}

std::string text_of(const Rgb& c) {
  return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
}

class WindowDialogTest : public test::WindowHarnessTest {
 protected:
  // One walk of the harness (--playing or --editor); its JSON result (null on failure).
  json walk(const std::string& which, int dialogs) {
    auto environment = display_.environment();
    environment["NO_COLOR"] = "1";
    environment["LOCALAPPDATA"] = data_.root().string();
    environment["HOME"] = data_.root().string();
    // A folder of the test's own: ctest runs the tests of this file side by side.
    const std::string test_name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const auto shots = build_folder / "page-screenshots" / ("window" + which.substr(1) + "-" + test_name);
    std::filesystem::remove_all(shots);
    std::filesystem::create_directories(shots);
    const auto finished = test::run(VANTORELLE_WINDOW_HARNESS_BINARY,
                                    {"--content", (build_folder / "content").string(), which, "--shots",
                                     shots.string(), "--openings", std::to_string(dialogs)},
                                    environment, test::harness_cap);
    EXPECT_EQ(finished.exit_code, 0) << finished.err;
    std::string_view out = finished.out;
    if (out.ends_with('\n')) out.remove_suffix(1);
    const auto last_end = out.rfind('\n');
    auto line = parse_json(last_end == std::string_view::npos ? out : out.substr(last_end + 1));
    EXPECT_TRUE(line && line->is_object()) << finished.out << finished.err;
    if (!line || !line->is_object()) return nullptr;
    origin_x_ = (*line)["origin"][0].get<double>();
    origin_y_ = (*line)["origin"][1].get<double>();
    return *line;
  }

  // The part `r` of the view (view pixels, shrunk by `inset` on every side) in a screenshot of
  // the whole screen.
  Patch patch(const std::string& shot, Rect r, double inset = 0) {
    const int x = static_cast<int>(std::lround(origin_x_ + r.left + inset));
    const int y = static_cast<int>(std::lround(origin_y_ + r.top + inset));
    const int w = static_cast<int>(std::lround(r.width - 2 * inset));
    const int h = static_cast<int>(std::lround(r.height - 2 * inset));
    Patch found;
    if (w <= 0 || h <= 0) return found;
    const std::string text = test::run(programs_["convert"],
                                       {shot, "-crop",
                                        std::to_string(w) + "x" + std::to_string(h) + "+" +
                                            std::to_string(x) + "+" + std::to_string(y),
                                        "+repage", "-format",
                                        "%[fx:int(255*mean.r+0.5)],%[fx:int(255*mean.g+0.5)],"
                                        "%[fx:int(255*mean.b+0.5)],%[fx:maxima]",
                                        "info:"},
                                       {}, std::chrono::seconds(20))
                                 .out;
    (void)std::sscanf(text.c_str(), "%d,%d,%d,%lf", &found.mean[0], &found.mean[1], &found.mean[2],
                      &found.brightest);
    return found;
  }

  double origin_x_ = 0, origin_y_ = 0;
};

// The dialog takes the keys (Enter confirms) from the click that opens it, so it is shown in the
// first frame after the click, with no wait before it, and its entrance lasts 300 ms at most.
// Each opening is photographed once that entrance has ended and the view's frames have caught up
// with the page: the dialog must then be on the screen whole, over a page it dims.
TEST_F(WindowDialogTest, TheDialogIsDrawnWholeWhenItOpens) {
  struct Site {
    const char* walk;
    const char* title;
    const char* ok;
  };
  const Site sites[] = {
      {"--playing", "Reset Tumblo progress?", "Reset progress"},  // over the running web game
      {"--editor", "Discard unsaved actions?", "Discard changes"},
  };
  for (const auto& site : sites) {
    SCOPED_TRACE(site.walk);
    const json result = walk(site.walk, openings);
    ASSERT_TRUE(result.is_object());
    ASSERT_EQ(result["openings"].size(), static_cast<std::size_t>(openings));
    // Without the dialog, for the game's stage: the last rail picture, at the same size.
    const json* before = result["rails"].empty() ? nullptr : &result["rails"].back();

    int drawn = 0;
    for (const auto& opening : result["openings"]) {
      const std::string shot = opening["shot"];
      SCOPED_TRACE(shot);
      EXPECT_EQ(opening["dialogTitle"], site.title);
      EXPECT_EQ(opening["okText"], site.ok);
      EXPECT_EQ(opening["focused"], true);
      EXPECT_EQ(opening["shownInFirstFrame"], true);
      // No entrance left to read: on a busy machine it may have ended before that first frame.
      EXPECT_TRUE(opening["entranceMs"].is_null() ||
                  (opening["entranceMs"].is_number() && opening["entranceMs"].get<double>() <= 300))
          << opening["entranceMs"];
      const Rect box = rect_of(opening["box"]);
      const Rect ok = rect_of(opening["ok"]);
      // The box's left padding, clear of its rounded corners and of any text: the box's colour.
      const Patch padding = patch(shot, {box.left + 5, box.top + 30, 14, box.height - 60});
      // The OK button's left end, clear of its label.
      const Patch button = patch(shot, {ok.left + 4, ok.top + ok.height / 2 - 4, 8, 8});
      // The product name in the side bar, white on the page, dimmed by the backdrop.
      const Patch brand = patch(shot, rect_of(opening["brand"]));
      bool whole = near(padding.mean, surface, 8) && padding.brightest < 0.3 &&
                   near(button.mean, danger_button, 12) && brand.brightest >= 0 && brand.brightest < 0.55;
      EXPECT_TRUE(whole) << "box " << text_of(padding.mean) << " (max " << padding.brightest << "), button "
                         << text_of(button.mean) << ", side bar's brightest " << brand.brightest;
      if (before && !opening["stage"].is_null()) {
        // The game's frame, left of the box, is dimmed with the page rather than drawn above it.
        const Rect stage = rect_of(opening["stage"]);
        const Rect strip{stage.left + 4, stage.top + 4, box.left - stage.left - 16, stage.height - 8};
        const Patch now = patch(shot, strip);
        const Patch without = patch((*before)["shot"], strip);
        const auto level = [](const Patch& p) { return p.mean[0] + p.mean[1] + p.mean[2]; };
        const bool dimmed = level(without) > 30 && level(now) * 10 < level(without) * 7;
        EXPECT_TRUE(dimmed) << "stage " << text_of(now.mean) << " with the dialog, " << text_of(without.mean)
                            << " without";
        whole = whole && dimmed;
      }
      drawn += whole ? 1 : 0;
    }
    EXPECT_EQ(drawn, openings) << "dialogs drawn whole once their entrance has ended";
  }
}

// At the default size and at the smallest, with a game running and a feed longer than the rail:
// the play layout is as high as the window less 175 px (at least 480), its rail 310 px wide (250
// below 1,050 px), and the whole rail is in the window without scrolling, its last control
// (Reset progress) drawn; the feed gives way and scrolls.
TEST_F(WindowDialogTest, NowPlayingShowsTheWholeRail) {
  const json result = walk("--playing", 1);
  ASSERT_TRUE(result.is_object());
  ASSERT_EQ(result["rails"].size(), 3u);
  struct Size {
    int width, height, rail_width;
  };
  const Size sizes[] = {{1360, 860, 310}, {1024, 680, 250}, {1360, 860, 310}};
  for (std::size_t i = 0; i < 3; ++i) {
    const json& seen = result["rails"][i];
    const Size& size = sizes[i];
    SCOPED_TRACE(seen["shot"].get<std::string>());
    EXPECT_EQ(seen["viewport"], json::array({size.width, size.height}));
    EXPECT_EQ(seen["scrollTop"], 0);
    const Rect layout = rect_of(seen["layout"]);
    const Rect rail = rect_of(seen["rail"]);
    const Rect feed = rect_of(seen["feed"]);
    const Rect last = rect_of(seen["last"]);
    EXPECT_DOUBLE_EQ(layout.height, std::max(480, size.height - 175));
    EXPECT_DOUBLE_EQ(rail.width, size.rail_width);
    EXPECT_DOUBLE_EQ(rail.height, layout.height);
    EXPECT_LE(rail.bottom(), size.height);
    EXPECT_EQ(seen["lastText"], "Reset progress");
    EXPECT_GE(last.top, rail.top);
    EXPECT_LE(last.bottom(), rail.bottom());
    // The feed takes what the controls leave: more than two lines, above the controls.
    EXPECT_GE(feed.height, 80);
    EXPECT_LE(feed.bottom(), last.top);
    // Drawn in the window: the button's own colour at its left end.
    const Patch button = patch(seen["shot"], {last.left + 4, last.top + last.height / 2 - 4, 8, 8});
    EXPECT_TRUE(near(button.mean, danger_button, 12)) << text_of(button.mean);
  }
}

// Every view at the default size and then at the smallest, in the web view as it draws them:
// nothing is wider than the window, each number field in sight shows its largest value whole, the
// match box breaks no word, and Now playing, with either game, fits the window with two whole
// feed entries or more.
TEST_F(WindowDialogTest, EveryViewFitsTheWindowAtBothSizes) {
  const json result = walk("--tour", 1);
  ASSERT_TRUE(result.is_object());
  const json& stops = result["stops"];
  ASSERT_EQ(stops.size(), 14u);
  for (std::size_t i = 0; i < stops.size(); ++i) {
    const json& stop = stops[i];
    SCOPED_TRACE(stop["shot"].get<std::string>());
    const int width = i < 7 ? 1360 : 1024, height = i < 7 ? 860 : 680;
    EXPECT_EQ(stop["viewport"], json::array({width, height}));
    EXPECT_EQ(stop["overflow"][0], 0);
    for (const auto& field : stop["numbers"]) EXPECT_EQ(field[2], true) << field.dump();
    EXPECT_EQ(stop["broken"], json::array());
    const std::string name = stop["name"];
    if (name.starts_with("playing-")) {
      EXPECT_EQ(stop["overflow"][1], 0);
      EXPECT_EQ(stop["layout"], height - 175);
      EXPECT_GE(stop["wholeEntries"].get<int>(), 2);
    }
    if (name == "playing-arena") {
      EXPECT_EQ(stop["numbers"].size(), 2u);
    }
  }
}

}  // namespace
}  // namespace vt
