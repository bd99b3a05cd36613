#pragma once
// The rung shared by the tests that drive the window harness: a private X server with its window
// manager, the picture tools, and a data folder of the test's own.
#include "support/child_process.hpp"
#include "support/temp_data_dir.hpp"
#include "support/x_display.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

namespace vt::test {

inline const std::filesystem::path build_folder = std::filesystem::path(VANTORELLE_APP_BINARY).parent_path();

// Only ends a hang: the harness gives up by itself after 240 s and says where it was.
inline constexpr std::chrono::seconds harness_cap{260};

class WindowHarnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_THREAD__)
    // GTK and WebKit are not built for the thread sanitizer: the window cannot run under it.
    GTEST_SKIP() << "the window cannot run under the thread sanitizer";
#endif
    const auto programs = find_programs({"Xvfb", "openbox", "xprop", "import", "convert"});
    if (programs.missing)
      GTEST_SKIP() << *programs.missing << " is not installed (scripts/setup installs it)";
    programs_ = programs.paths;
    const auto failure = display_.start(programs_["Xvfb"], programs_["openbox"], programs_["xprop"]);
    ASSERT_FALSE(failure) << *failure;
  }

  TempDataDir data_;
  std::map<std::string, std::string> programs_;
  XDisplay display_;
};

}  // namespace vt::test
