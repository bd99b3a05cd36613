// The headless host started by a parent that ignores SIGCHLD, a setting that survives exec: it
// must still wait for its child commands itself, or every one of them counts as failed.
#include "arena/fake_emulator.hpp"
#include "fakes/fake_services.hpp"
#include "lib/json/json_read.hpp"
#include "support/host_process.hpp"
#include "support/temp_data_dir.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

namespace vt::test {
namespace {

constexpr std::string_view email = "streamer@example.test";
constexpr std::string_view password = "correct horse battery";

TEST(ChildSignal, AHostStartedWithChildSignalsIgnoredRunsItsChildCommands) {
  TempDataDir data;
  FakeEmulator emulator;
  FakeServices fakes;
  fakes.accounts().add_account(std::string(email), std::string(password));
  TempFolder content;
  // The arena set-up's quickest way to its end: the player runs with adb on, the game installed.
  json scenario = emulator.installed();
  scenario["player_running"] = true;
  scenario["devices"] =
      json::array({{{"serial", "emulator-5554"}, {"state", "device"}, {"booted", "1"}, {"release", "11"}}});
  scenario["package"] = {{"path", "/data/app/~~fake==/com.qrv.v53-1/base.apk"},
                         {"sha256", sha256_hex(fakes.game_server().apk())}};
  emulator.write_scenario(scenario);
  emulator.write_conf("bst.enable_adb_access=\"1\"\nbst.instance.Rvc64.status.adb_port=\"5565\"\n");

  std::optional<HostProcess> host;
  // Only the host inherits it (the setting is copied at the fork): this process has its own
  // back before any child of its own could end.
  std::signal(SIGCHLD, SIG_IGN);
  host.emplace(fakes, content.path(), EnvChanges{{"LOCALAPPDATA", data.root().string()}});
  std::signal(SIGCHLD, SIG_DFL);
  ASSERT_TRUE(host->started());
  const auto signed_in = host->sign_in(email, password);
  ASSERT_TRUE(signed_in);
  ASSERT_EQ(signed_in->status, 200u) << signed_in->body;

  // The launch needs the relay link online, which follows the sign-in.
  ASSERT_TRUE(wait_until([&] {
    const auto reply = host->send("POST", "/api/games/qorva-stars/launch");
    return reply && reply->status == 200;
  }));
  json setup;
  ASSERT_TRUE(wait_until([&] {
    const auto reply = host->send("GET", "/api/games/qorva-stars/status");
    if (!reply || reply->status != 200) return false;
    setup = parse_json(reply->body).value_or(json::object()).value("setup", json::object());
    return setup.value("busy", true) == false;
  }));
  EXPECT_EQ(setup.value("step", ""), "QORVA Stars is running in BlueStacks.") << setup.dump();
  EXPECT_EQ(host->stop(), 0);
}

}  // namespace
}  // namespace vt::test
