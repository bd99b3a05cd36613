// The real program under a private X server (Xvfb with openbox): its window, the web view's
// start, a screenshot, and the ways the process ends.
#include "support/child_process.hpp"
#include "support/raw_http.hpp"
#include "support/temp_data_dir.hpp"
#include "support/wait_until.hpp"
#include "support/x_display.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

namespace vt {
namespace {

using namespace std::chrono_literals;
using test::find_program;
using test::wait_until;

// The parent process id of `pid` and its command name, from /proc.
std::optional<std::pair<long, std::string>> parent_and_name(const std::filesystem::path& proc_entry) {
  std::ifstream stat(proc_entry / "stat");
  std::string text;
  if (!std::getline(stat, text)) return std::nullopt;
  const auto open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 4 > text.size()) return std::nullopt;
  std::stringstream rest(text.substr(close + 2));
  std::string state;
  long parent = 0;
  rest >> state >> parent;
  return std::pair{parent, text.substr(open + 1, close - open - 1)};
}

bool has_child_named(long pid, std::string_view prefix) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const auto info = parent_and_name(entry.path());
    if (info && info->first == pid && info->second.starts_with(prefix)) return true;
  }
  return false;
}

// The loopback port that process `pid` listens on, from the socket table.
std::optional<std::uint16_t> listening_port(long pid) {
  std::stringstream lines(test::run(find_program("ss").value_or("ss"), {"-ltnpH"}).out);
  const std::string owner = "pid=" + std::to_string(pid) + ",";
  for (std::string line; std::getline(lines, line);) {
    const auto local = line.find("127.0.0.1:");
    if (line.find(owner) == std::string::npos || local == std::string::npos) continue;
    return static_cast<std::uint16_t>(std::stoul(line.substr(local + 10)));
  }
  return std::nullopt;
}

class StudioWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_THREAD__)
    // GTK and WebKit are not built for the thread sanitizer: the program cannot run under it.
    GTEST_SKIP() << "the window cannot run under the thread sanitizer";
#endif
    const auto programs = test::find_programs(
        {"Xvfb", "openbox", "xprop", "xwininfo", "xdotool", "wmctrl", "import", "convert", "ss"});
    if (programs.missing)
      GTEST_SKIP() << *programs.missing << " is not installed (scripts/setup installs it)";
    tools_ = programs.paths;
    const auto failure = display_.start(tools_["Xvfb"], tools_["openbox"], tools_["xprop"]);
    ASSERT_FALSE(failure) << *failure;
  }

  void TearDown() override {
    app_.reset();
  }

  std::string tool(const std::string& name, const std::vector<std::string>& args) {
    return display_.run(tools_[name], args);
  }

  test::EnvChanges app_environment() const {
    auto environment = display_.environment();
    environment["NO_COLOR"] = "1";
    environment["LOCALAPPDATA"] = data_.root().string();
    return environment;
  }

  // Starts the program and waits for its window; the window's X id.
  std::string start_app() {
    app_ =
        std::make_unique<test::Child>(VANTORELLE_APP_BINARY, std::vector<std::string>{}, app_environment());
    std::string id;
    const bool shown = wait_until(
        [&] {
          std::stringstream found(tool("xdotool", {"search", "--onlyvisible", "--name", "^Vantorelle$"}));
          return static_cast<bool>(found >> id);
        },
        60s, 100ms);
    EXPECT_TRUE(shown) << "no window titled Vantorelle";
    return id;
  }

  test::TempDataDir data_;
  std::map<std::string, std::string> tools_;
  test::XDisplay display_;  // outlives the program, which is ended first
  std::unique_ptr<test::Child> app_;
};

TEST_F(StudioWindowTest, OpensTheStudioWindowAndClosingEndsWithZero) {
  const std::string window = start_app();
  ASSERT_FALSE(window.empty());

  const std::string properties = tool("xprop", {"-id", window, "WM_NAME", "WM_NORMAL_HINTS", "_NET_WM_PID"});
  EXPECT_NE(properties.find("WM_NAME(STRING) = \"Vantorelle\""), std::string::npos) << properties;
  EXPECT_NE(properties.find("program specified minimum size: 1024 by 680"), std::string::npos) << properties;
  const std::string geometry = tool("xwininfo", {"-id", window});
  EXPECT_NE(geometry.find("Width: 1360\n"), std::string::npos) << geometry;
  EXPECT_NE(geometry.find("Height: 860\n"), std::string::npos) << geometry;
  // The icon is the embedded logo, at its own size.
  const std::string icon =
      tool("xprop", {"-id", window, "-f", "_NET_WM_ICON", "32c", " $0x$1\n", "_NET_WM_ICON"});
  EXPECT_EQ(icon, "_NET_WM_ICON(CARDINAL) 256x256\n");

  // The web view runs in its own process and keeps its profile in the data folder.
  const std::string pid_label = "_NET_WM_PID(CARDINAL) = ";
  const auto pid_at = properties.find(pid_label);
  ASSERT_NE(pid_at, std::string::npos) << properties;
  const long pid = std::stol(properties.substr(pid_at + pid_label.size()));
  EXPECT_TRUE(wait_until([&] { return has_child_named(pid, "WebKitWebProces"); }, 60s, 100ms));
  const auto cookies = data_.data() / "WebView2" / "cookies.sqlite";
  EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(cookies); }, 60s, 100ms));

  // The web view used the launch address up (the host notes the one visit that takes its key),
  // and the host now refuses its bootstrap.
  const auto log_file = data_.data() / "logs" / "vantorelle.log";
  auto log_text = [&] {
    std::ifstream in(log_file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_TRUE(
      wait_until([&] { return log_text().find("launch address used") != std::string::npos; }, 60s, 100ms))
      << log_text();
  const auto port = listening_port(pid);
  ASSERT_TRUE(port) << "the program listens on no loopback port";
  const std::string host = "Host: 127.0.0.1:" + std::to_string(*port);
  const auto again = test::http_exchange(*port, test::request_text("GET", "/auth/bootstrap?k=x", {host}));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 403u);
  EXPECT_EQ(again->body, "This launch link has already been used. Restart Vantorelle.");

  // A screenshot of the window once the page has painted it (not the unpainted black of a bare
  // window), at its full size.
  const auto shot = (data_.root() / "window.png").string();
  std::string brightest;
  EXPECT_TRUE(wait_until(
      [&] {
        tool("import", {"-window", window, shot});
        brightest = test::run(tools_["convert"], {shot, "-format", "%[fx:maxima]", "info:"}).out;
        return std::stod(brightest.empty() ? "0" : brightest) > 0.5;
      },
      60s, 100ms))
      << "never painted; brightest " << brightest;
  EXPECT_EQ(test::run(tools_["convert"], {shot, "-format", "%w %h", "info:"}).out, "1360 860");

  // The window manager's close request, as the close button sends it.
  tool("wmctrl", {"-i", "-c", window});
  const auto finished = app_->wait(60s);
  ASSERT_TRUE(finished) << "the program did not end after its window was closed";
  EXPECT_EQ(finished->exit_code, 0) << finished->err;
  EXPECT_EQ(finished->err.find("Error: "), std::string::npos) << finished->err;
  EXPECT_TRUE(std::filesystem::exists(data_.data() / "logs" / "vantorelle.log"));
}

// From the moment the window is on the screen until the sign-in page has painted, every frame is
// the studio's dark background: neither the toolkit's light window nor the view's white shows.
TEST_F(StudioWindowTest, EveryFrameBeforeThePageIsDark) {
  const auto shots =
      std::filesystem::path(VANTORELLE_APP_BINARY).parent_path() / "page-screenshots" / "window-first-frames";
  std::filesystem::remove_all(shots);
  std::filesystem::create_directories(shots);
  const std::string window = start_app();
  ASSERT_FALSE(window.empty());

  int taken = 0;
  std::vector<std::string> light;
  bool painted = false;
  EXPECT_TRUE(wait_until(
      [&] {
        const auto shot = (shots / ("frame-" + std::to_string(taken++) + ".png")).string();
        tool("import", {"-window", window, shot});
        // The picture's mean brightness, then its brightest channel value (0 to 1).
        std::stringstream seen(
            test::run(tools_["convert"], {shot, "-format", "%[fx:mean] %[fx:maxima]", "info:"}).out);
        double mean = -1, brightest = -1;
        if (!(seen >> mean >> brightest)) return false;
        if (mean > 0.3) light.push_back(shot + " (mean " + std::to_string(mean) + ")");
        // The sign-in card's white text: the page has painted.
        painted = brightest > 0.5 && mean <= 0.3;
        return painted;
      },
      60s, 0ms))
      << "the page never painted";
  EXPECT_TRUE(painted);
  EXPECT_TRUE(light.empty()) << light.size() << " of " << taken << " frames were light, the first "
                             << (light.empty() ? "" : light.front());
}

TEST_F(StudioWindowTest, StopSignalsEndWithZero) {
  for (int signal_number : {SIGTERM, SIGINT}) {
    ASSERT_FALSE(start_app().empty());
    app_->signal(signal_number);
    const auto finished = app_->wait(60s);
    ASSERT_TRUE(finished) << "the program ignored signal " << signal_number;
    EXPECT_EQ(finished->exit_code, 0) << signal_number << ": " << finished->err;
  }
}

TEST(StudioWindowStart, WithoutADisplayStartUpFailsWithOne) {
  test::TempDataDir data;
  // No X server answers there (Xvfb's own sockets live in /tmp/.X11-unix).
  std::string display = ":65431";
  ASSERT_FALSE(std::filesystem::exists("/tmp/.X11-unix/X65431"));
  const auto finished = test::run(VANTORELLE_APP_BINARY, {},
                                  {{"DISPLAY", display},
                                   {"WAYLAND_DISPLAY", std::nullopt},
                                   {"GDK_BACKEND", "x11"},
                                   {"NO_AT_BRIDGE", "1"},
                                   {"NO_COLOR", "1"}},
                                  20s);
  EXPECT_EQ(finished.exit_code, 1);
  EXPECT_EQ(finished.err, "Error: cannot open the display :65431\n");
}

}  // namespace
}  // namespace vt
