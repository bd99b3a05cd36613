#include "platform/open_link.hpp"

#include "support/temp_data_dir.hpp"
#include "support/wait_until.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace vt {
namespace {

// A PATH holding only a recording xdg-open, the caller's signal state made as hostile as the
// program's own (stop signals blocked, SIGPIPE ignored); all of it restored afterwards.
class XdgOpenFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    if (path) previous_path_ = path;
    const auto script = folder_.path() / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\n"
                             "out=\"$(dirname \"$0\")/record\"\n"
                             // Read by the shell's children, which inherit its state: the shell itself
                             // blocks signals for a moment around each fork.
                             "{ printf 'arg:%s\\n' \"$@\"; grep -E '^Sig(Blk|Ign):' /proc/self/status;\n"
                             "  echo \"stdin:$(readlink /proc/self/fd/0)\"; } > \"$out.tmp\"\n"
                             "mv \"$out.tmp\" \"$out\"\n";
    ::chmod(script.c_str(), 0755);
    // The script's own tools still need the system's folders, after the fake.
    setenv("PATH", (folder_.path().string() + ":/usr/bin:/bin").c_str(), 1);

    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, &previous_mask_);
    previous_pipe_ = std::signal(SIGPIPE, SIG_IGN);
  }

  void TearDown() override {
    pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
    std::signal(SIGPIPE, previous_pipe_);
    if (previous_path_)
      setenv("PATH", previous_path_->c_str(), 1);
    else
      unsetenv("PATH");
  }

  // What the fake recorded, once it has finished (bounded wait).
  std::optional<std::string> record() {
    const auto file = folder_.path() / "record";
    if (!test::wait_until([&] { return std::filesystem::exists(file); })) return std::nullopt;
    std::ifstream in{file};
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  test::TempFolder folder_;
  std::optional<std::string> previous_path_;
  sigset_t previous_mask_;
  void (*previous_pipe_)(int) = SIG_DFL;
};

TEST_F(XdgOpenFixture, PassesTheAddressAsOneArgumentToACleanChild) {
  // Shell characters stay part of the address: nothing interprets it on the way.
  const std::string url = "https://example.com/a b?q=$(touch pwned)&x=`id`;y='z'";
  ASSERT_TRUE(open_with_xdg_open(url));
  const auto recorded = record();
  ASSERT_TRUE(recorded);
  EXPECT_NE(recorded->find("arg:" + url + "\nSig"), std::string::npos) << *recorded;
  EXPECT_EQ(recorded->find("arg:", 1), std::string::npos) << *recorded;  // one argument only
  // No blocked signals, and SIGPIPE (bit 13, 0x1000) no longer ignored.
  EXPECT_NE(recorded->find("SigBlk:\t0000000000000000\n"), std::string::npos) << *recorded;
  const auto ignored_at = recorded->find("SigIgn:\t");
  ASSERT_NE(ignored_at, std::string::npos);
  const auto ignored = std::stoull(recorded->substr(ignored_at + 8, 16), nullptr, 16);
  EXPECT_EQ(ignored & 0x1000, 0u) << *recorded;
  EXPECT_NE(recorded->find("stdin:/dev/null\n"), std::string::npos) << *recorded;
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "pwned"));
}

TEST_F(XdgOpenFixture, FailsWhenThereIsNoXdgOpen) {
  std::filesystem::remove(folder_.path() / "xdg-open");
  setenv("PATH", folder_.path().c_str(), 1);
  EXPECT_FALSE(open_with_xdg_open("https://example.com/"));
}

}  // namespace
}  // namespace vt
