// The emulator toolkit against the fake emulator programs and Windows tools.
#include "arena/adb_command.hpp"
#include "arena/adb_device.hpp"
#include "arena/bluestacks_conf.hpp"
#include "arena/bluestacks_paths.hpp"
#include "arena/emulator_process.hpp"
#include "arena/fake_emulator.hpp"

#include "support/io_threads.hpp"
#include "support/log_capture.hpp"
#include "support/taken_clock.hpp"
#include "support/wait_until.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <csignal>
#include <future>
#include <thread>

namespace vt::test {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<FakeEmulator::Call>;

// A Call is the program's name followed by its arguments in order, so comparing Calls pins the
// exact command line. These constants hold the command lines that several expectations below share
// or repeat.
const FakeEmulator::Call reg_install_dir{"reg.exe", "query", "HKLM\\SOFTWARE\\BlueStacks_nxt", "/v",
                                         "InstallDir"};
const FakeEmulator::Call reg_data_dir{"reg.exe", "query", "HKLM\\SOFTWARE\\BlueStacks_nxt", "/v",
                                      "UserDefinedDir"};
// The filter goes by image name, not by path, so the folder part of the player's path plays no
// role in the check. /NH leaves out the column headings.
const FakeEmulator::Call tasklist_player{"tasklist.exe", "/FI", "IMAGENAME eq HD-Player.exe", "/NH"};

// True when a single captured line holds every part, in whatever order. Parts spread over two
// lines do not count, so a message and its detail must have been logged together.
bool logged(const LogCapture& log, std::initializer_list<std::string_view> parts) {
  for (const auto& line : log.lines()) {
    if (std::all_of(parts.begin(), parts.end(),
                    [&](std::string_view part) { return line.find(part) != std::string::npos; }))
      return true;
  }
  return false;
}

class EmulatorControl : public ::testing::Test {
 protected:
  // One entry for the scenario's "devices" array. The list of key and value pairs becomes a JSON
  // object, so callers still have to wrap it in json::array.
  json booted_device(const std::string& serial = "emulator-5554") {
    return {{"serial", serial}, {"state", "device"}, {"booted", "1"}, {"release", "11"}};
  }

  FakeEmulator emulator_;
  // Declared after emulator_ and therefore destroyed before it, so the threads are gone before the
  // fake programs' folder object is.
  IoThreads io_;
};

TEST_F(EmulatorControl, LocatesTheEmulatorThroughTheRegistry) {
  emulator_.write_scenario(emulator_.installed());
  const auto found = io_.run(locate_bluestacks());
  // Two layers are checked: the outer one tells whether run gave a result at all, the inner one
  // whether the search succeeded. The error text may be read only when the first holds and the
  // second does not.
  ASSERT_TRUE(found && *found) << (found && !*found ? (*found).error().text : "");
  EXPECT_EQ((*found)->adb, FakeEmulator::install_folder() / "HD-Adb.exe");
  EXPECT_EQ((*found)->player, FakeEmulator::install_folder() / "HD-Player.exe");
  EXPECT_EQ((*found)->conf, emulator_.data_folder() / "bluestacks.conf");
  EXPECT_EQ((*found)->shared_folder, emulator_.data_folder() / "Engine" / "UserData" / "SharedFolder");
  EXPECT_EQ(emulator_.calls(), (Calls{reg_install_dir, reg_data_dir}));
}

TEST_F(EmulatorControl, WithoutBothProgramsTheEmulatorIsNotInstalled) {
  const json registries[] = {
      json::object(),  // the usual folders, which do not exist here
      {{"InstallDir", emulator_.folder().string()}, {"UserDefinedDir", emulator_.data_folder().string()}},
  };
  // The second registry does answer, but its InstallDir is the fake's top folder instead of the
  // install folder where the first test finds both programs. A registry entry alone therefore does
  // not count as an installation.
  for (const auto& registry : registries) {
    emulator_.write_scenario({{"registry", registry}});
    const auto found = io_.run(locate_bluestacks());
    ASSERT_TRUE(found);
    ASSERT_FALSE(*found);
    EXPECT_EQ(
        found->error().text,
        "BlueStacks 5 is not installed. Install it from https://www.bluestacks.com, then press Play again.");
  }
}

TEST_F(EmulatorControl, PlayerChecksAndClosing) {
  json scenario = emulator_.installed();
  scenario["player_running"] = true;
  // With "force" the player outlives the plain taskkill and ends only on /F, which takes
  // close_player through both of its stages.
  scenario["player_closes"] = "force";
  emulator_.write_scenario(scenario);
  EXPECT_EQ(io_.run(is_process_running(emulator_.player())), true);
  EXPECT_EQ(io_.run(is_process_running(emulator_.folder() / "Other.exe")), false);

  const BlueStacksPaths paths{emulator_.adb(), emulator_.player(), emulator_.conf(),
                              emulator_.shared_folder()};
  // Taken before the task starts, so its first wait is already on this clock. It is also declared
  // before the future: on an early return the future's destructor waits for the task while the
  // clock still exists.
  TakenClock clock;
  auto closed = std::async(std::launch::async, [&] {
    return io_.run(
        [&]() -> boost::asio::awaitable<bool> {
          // The wrapper gives run a value to hand back. Its closure is a temporary that lives
          // until run returns, so the captured reference to paths stays valid across each
          // suspension.
          co_await close_player(paths);
          co_return true;
        }(),
        30s);
  });
  // Each second between the checks is one of the program's clock.
  ASSERT_TRUE(clock.run_out_until(
      1s, [&] { return closed.wait_for(0s) == std::future_status::ready; }, 30s));
  ASSERT_TRUE(closed.get());
  EXPECT_EQ(io_.run(is_process_running(emulator_.player())), false);
  // Asked first, checked five times a second apart, then forced and checked again.
  const FakeEmulator::Call other{"tasklist.exe", "/FI", "IMAGENAME eq Other.exe", "/NH"};
  // The first two entries and the last come from this test's own is_process_running calls. The
  // eight between them are close_player's: one request, five checks, one forced kill and one final
  // check.
  EXPECT_EQ(emulator_.calls(), (Calls{tasklist_player,
                                      other,
                                      {"taskkill.exe", "/IM", "HD-Player.exe"},
                                      tasklist_player,
                                      tasklist_player,
                                      tasklist_player,
                                      tasklist_player,
                                      tasklist_player,
                                      {"taskkill.exe", "/IM", "HD-Player.exe", "/F"},
                                      tasklist_player,
                                      tasklist_player}));
}

TEST_F(EmulatorControl, AnAdbCommandPastItsLimitIsKilledWithWhatItStarted) {
  json scenario = emulator_.installed();
  scenario["hang"] = json::array({{{"program", "HD-Adb.exe"}, {"args", {"devices"}}, {"seconds", 120}}});
  emulator_.write_scenario(scenario);
  LogCapture log;
  TakenClock clock;
  // run_adb holds its thread until the command ends, so it runs on another one and leaves this
  // thread free to move the clock.
  auto ended =
      std::async(std::launch::async, [&] { return io_.run(run_adb(emulator_.adb(), {"devices"}, 30s)); });
  // The limit runs out once the stand-in has started its child, so that both are there to kill.
  ASSERT_TRUE(wait_until([&] { return emulator_.hang_pids().size() == 2; }));
  ASSERT_TRUE(clock.run_out(30s));
  const auto outcome = ended.get();
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error().text, "BlueStacks did not respond in time.");
  EXPECT_TRUE(logged(log, {"BlueStacks did not respond in time.", "adb devices timed out"}));
  const auto pids = emulator_.hang_pids();
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_TRUE(process_ends(pids[0]));
  EXPECT_TRUE(process_ends(pids[1]));

  // A device found by a booted check afterwards is unaffected by the earlier hang.
  scenario.erase("hang");
  scenario["devices"] =
      json::array({{{"serial", "emulator-5554"}, {"state", "offline"}}, booted_device("127.0.0.1:5565")});
  emulator_.write_scenario(scenario);
  EXPECT_EQ(io_.run(find_booted_device(emulator_.adb())), std::optional<std::string>("127.0.0.1:5565"));
}

// A tasklist.exe that does not answer within its 30 s is killed, and the player is taken as
// running: nothing is started beside one that may be there.
TEST_F(EmulatorControl, AWindowsToolPastItsLimitIsKilledAndThePlayerTakenAsRunning) {
  json scenario = emulator_.installed();
  // "args" gives only the leading arguments: "/FI" is enough to match the full tasklist command
  // line. The 120 seconds are longer than the 30 s limit, so the program cannot end by itself
  // first.
  scenario["hang"] = json::array({{{"program", "tasklist.exe"}, {"args", {"/FI"}}, {"seconds", 120}}});
  emulator_.write_scenario(scenario);
  TakenClock clock;
  auto running =
      std::async(std::launch::async, [&] { return io_.run(is_process_running(emulator_.player())); });
  ASSERT_TRUE(wait_until([&] { return emulator_.hang_pids().size() == 2; }));
  ASSERT_TRUE(clock.run_out(30s));
  EXPECT_EQ(running.get(), true);
  const auto pids = emulator_.hang_pids();
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_TRUE(process_ends(pids[0]));
  EXPECT_TRUE(process_ends(pids[1]));
}

TEST_F(EmulatorControl, AnAdbThatCannotStart) {
  LogCapture log;
  const auto outcome = io_.run(run_adb(emulator_.folder() / "HD-Adb.exe", {"devices"}, 5s));
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error().text, "Could not run BlueStacks' ADB.");
  EXPECT_TRUE(logged(log, {"Could not run BlueStacks' ADB."}));
  // The same failure that run_adb reports as an error becomes "no device" here. The outer check is
  // for run's result, the inner nullopt for the search.
  const auto none = io_.run(find_booted_device(emulator_.folder() / "HD-Adb.exe"));
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);
}

TEST_F(EmulatorControl, InstalledClientHash) {
  const std::string digest(64, 'c');
  // The characters ~, = and - occur in real package paths and must be accepted. A semicolon or a
  // space must not, because adb shell hands its arguments to the device's shell, which would split
  // the path or run what follows it.
  const std::string shell_call_path = "/data/app/~~x==/com.qrv.v53-1/base.apk";
  const struct {
    json package;
    // nullopt stands for a client that is not installed. A path that is refused still gives a
    // value, so the caller can tell "installed, but not hashed" from "absent".
    std::optional<std::string> sha;
    bool hashes;  // whether sha256sum ran on the device
  } cases[] = {
      {nullptr, std::nullopt, false},
      {{{"path", shell_call_path}, {"sha256", digest}}, digest, true},
      {{{"path", "/data/app/x.apk;reboot"}, {"sha256", digest}}, "", false},
      {{{"path", "/data/app/x y.apk"}, {"sha256", digest}}, "", false},
  };
  for (const auto& c : cases) {
    json scenario = emulator_.installed();
    scenario["devices"] = json::array({booted_device()});
    scenario["package"] = c.package;
    emulator_.write_scenario(scenario);
    // Calls gather across the turns of the loop. Without this, the second case would also see the
    // first one's pm path call.
    std::filesystem::remove(emulator_.folder() / "calls.log");
    const auto sha = io_.run(installed_apk_sha(emulator_.adb(), "emulator-5554"));
    ASSERT_TRUE(sha && *sha);
    EXPECT_EQ(**sha, c.sha) << c.package.dump();
    // The path is asked for in every case, even with no package. Only an acceptable answer leads
    // to the second call.
    Calls expected{{"HD-Adb.exe", "-s", "emulator-5554", "shell", "pm", "path", "com.qrv.v53"}};
    if (c.hashes)
      expected.push_back({"HD-Adb.exe", "-s", "emulator-5554", "shell", "sha256sum", shell_call_path});
    EXPECT_EQ(emulator_.calls(), expected) << c.package.dump();
  }
}

TEST_F(EmulatorControl, AWatchedCommandStopsWhenThePlayerCloses) {
  json scenario = emulator_.installed();
  scenario["devices"] = json::array({booted_device()});
  scenario["player_running"] = false;
  // The match starts with -s and the serial although the command below is passed without them:
  // run_adb_watched puts them in front itself.
  scenario["hang"] = json::array({{{"program", "HD-Adb.exe"},
                                   {"args", {"-s", "emulator-5554", "shell", "pm", "install"}},
                                   {"seconds", 120}}});
  emulator_.write_scenario(scenario);
  TakenClock clock;
  auto ended = std::async(std::launch::async, [&] {
    // The command's own limit is 300 s, while the clock is moved by only 4 s. The stop can
    // therefore come only from the look at the player, not from a timeout.
    return io_.run(run_adb_watched(emulator_.adb(), emulator_.player(), "emulator-5554",
                                   {"shell", "pm", "install", "-r", "-d", "/x.apk"}, 300s),
                   20s);
  });
  ASSERT_TRUE(wait_until([&] { return emulator_.hang_pids().size() == 2; }));
  // The first look at the player comes four seconds of the program's clock in.
  ASSERT_TRUE(clock.run_out(4s));
  const auto outcome = ended.get();
  ASSERT_TRUE(outcome);
  ASSERT_FALSE(*outcome);
  EXPECT_EQ(outcome->error().text, "BlueStacks was closed. Press Play to start it again.");
  const auto pids = emulator_.hang_pids();
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_TRUE(process_ends(pids[0]));
  EXPECT_TRUE(process_ends(pids[1]));

  // A command that ends first is given back as it is, without a check.
  scenario.erase("hang");
  scenario["player_running"] = true;
  emulator_.write_scenario(scenario);
  // Clears the hung command and the player check from the log, so that the single call expected
  // below shows no tasklist.exe ran.
  std::filesystem::remove(emulator_.folder() / "calls.log");
  const auto quick =
      io_.run(run_adb_watched(emulator_.adb(), emulator_.player(), "emulator-5554", {"get-state"}, 30s));
  ASSERT_TRUE(quick && *quick);
  // The output comes back untrimmed, with its line ending.
  EXPECT_EQ(**quick, "device\n");
  EXPECT_EQ(emulator_.calls(), (Calls{{"HD-Adb.exe", "-s", "emulator-5554", "get-state"}}));
}

TEST_F(EmulatorControl, TheConfigurationIsReplacedWhole) {
  emulator_.write_conf("bst.a=\"1\"\n");
  ::chmod(emulator_.conf().c_str(), 0640);
  ASSERT_TRUE(io_.run(write_conf_text(emulator_.conf(), "bst.enable_adb_access=\"1\"\n")).value());
  EXPECT_EQ(emulator_.conf_text(), "bst.enable_adb_access=\"1\"\n");
  struct stat info {};
  ASSERT_EQ(::stat(emulator_.conf().c_str(), &info), 0);
  // st_mode also carries the file type, which the mask removes. Mode 0640 was set before the
  // write, so finding it afterwards shows that replacing the file kept its permissions.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  // Nothing but the file itself is left in its folder.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(emulator_.data_folder()))
    names.push_back(entry.path().filename().string());
  // Directory order is unspecified, hence the sort. It compares bytes, which puts the capital E of
  // "Engine" before the small b.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Engine", "bluestacks.conf"}));

  // A file that is not text, or no file, cannot be read; its instances count as none.
  emulator_.write_conf("bst.instance.Rvc64.status.adb_port=\"5565\"\n\xff\n");
  EXPECT_FALSE(io_.run(read_conf_text(emulator_.conf())).value());
  EXPECT_TRUE(io_.run(read_instance_ports(emulator_.conf())).value().empty());
  // The parent folder does not exist, and the write reports failure instead of creating it.
  EXPECT_FALSE(io_.run(write_conf_text(emulator_.folder() / "missing" / "bluestacks.conf", "x")).value());
  // A named pipe in its place fails the read at once instead of waiting for a writer.
  std::filesystem::remove(emulator_.conf());
  // mkfifo fails when the name is already taken, so the old file has to be removed first.
  ASSERT_EQ(::mkfifo(emulator_.conf().c_str(), 0600), 0);
  EXPECT_FALSE(io_.run(read_conf_text(emulator_.conf())).value());
  EXPECT_TRUE(io_.run(read_instance_ports(emulator_.conf())).value().empty());
}

}  // namespace
}  // namespace vt::test
