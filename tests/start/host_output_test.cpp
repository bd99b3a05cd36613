// What the headless host writes: its address line alone on standard output, its console log on
// standard error, and a log file that an earlier run left cut inside a line going on from a line
// of its own.
#include "fakes/fake_services.hpp"
#include "support/host_process.hpp"
#include "support/temp_data_dir.hpp"

#include <gtest/gtest.h>

namespace vt::test {
namespace {

TEST(HostOutput, OnlyTheAddressLineOnStandardOutputAndACutLogGoesOnFromANewLine) {
  TempDataDir data;
  const auto log_file = data.data() / "logs" / "vantorelle.log";
  // A full disk ended the last run inside its line.
  const std::string cut = "2026-01-02T03:04:05.000006Z  WARN vantorelle_server: the disk is fu";
  write_file(log_file, cut);
  FakeServices fakes;
  TempFolder content;

  HostProcess host(fakes, content.path(), {{"LOCALAPPDATA", data.root().string()}, {"NO_COLOR", "1"}});
  ASSERT_TRUE(host.started());  // the address line came first
  const auto finished = host.stop_and_collect();
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->exit_code, 0);
  // Using the launch address is logged: on standard error, never after the address line.
  EXPECT_EQ(finished->out, "");
  EXPECT_NE(finished->err.find(" INFO vantorelle_server: launch address used"), std::string::npos)
      << finished->err;

  const std::string logged = read_bytes(log_file);
  ASSERT_TRUE(logged.starts_with(cut + "\n")) << logged;
  EXPECT_NE(logged.find(" INFO vantorelle_server: launch address used", cut.size() + 1), std::string::npos)
      << logged;
}

}  // namespace
}  // namespace vt::test
