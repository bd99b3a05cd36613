// Whole arena set-ups from the launch route on, against the fake relay, game server, emulator
// and Windows tools.
#include "arena/arena_setup.hpp"

#include "arena/fake_emulator.hpp"
#include "arena/signed_in_arena.hpp"
#include "lib/base/data_dir.hpp"
#include "start/start.hpp"
#include "support/log_capture.hpp"
#include "support/raw_http.hpp"
#include "support/taken_clock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <set>
#include <thread>

#include <unistd.h>

namespace vt::test {
namespace {

using namespace std::chrono_literals;
using Call = FakeEmulator::Call;
using Calls = std::vector<Call>;

const Call reg_install_dir{"reg.exe", "query", "HKLM\\SOFTWARE\\BlueStacks_nxt", "/v", "InstallDir"};
const Call reg_data_dir{"reg.exe", "query", "HKLM\\SOFTWARE\\BlueStacks_nxt", "/v", "UserDefinedDir"};
const Call tasklist_player{"tasklist.exe", "/FI", "IMAGENAME eq HD-Player.exe", "/NH"};
const Call devices{"HD-Adb.exe", "devices"};
const Call disconnect{"HD-Adb.exe", "disconnect"};

Call on(const std::string& serial, std::vector<std::string> args) {
  Call call{"HD-Adb.exe", "-s", serial};
  call.insert(call.end(), args.begin(), args.end());
  return call;
}
Calls checks_of(const std::string& serial) {
  return {on(serial, {"shell", "getprop sys.boot_completed; getprop ro.build.version.release"})};
}
Calls start_game_on(const std::string& serial) {
  return {
      on(serial, {"shell", "am", "force-stop", "com.qrv.v53"}),
      on(serial, {"shell", "monkey", "-p", "com.qrv.v53", "-c", "android.intent.category.LAUNCHER", "1"})};
}
Calls joined(std::initializer_list<Calls> parts) {
  Calls all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

constexpr const char* installed_path = "/data/app/~~fake==/com.qrv.v53-1/base.apk";

class ArenaSetup : public SignedInArena {
 protected:
  void SetUp() override { ASSERT_TRUE(sign_in()); }

  HttpReply launch() { return host_.send("POST", "/api/games/qorva-stars/launch", {}).value_or(HttpReply{}); }

  // The Setup once the task has ended; nullopt only when it hung.
  std::optional<vt::Setup> finished() {
    std::optional<vt::Setup> ended;
    const bool ends = wait_until([&] {
      if (!arena().setup_task_alive()) ended = arena().setup();
      return ended.has_value();
    });
    if (!ends) ADD_FAILURE() << "the set-up never ended";
    return ended;
  }

  ArenaState& arena() const { return *state().arena; }

  // The calls of the boot wait: those after the player's start. The started player runs on its
  // own and logs its call whenever it gets to it, so it is found by count, not by place.
  Calls boot_calls() const {
    Calls calls = emulator_.calls();
    const Call start{"HD-Player.exe", "--instance", "Rvc64"};
    EXPECT_EQ(std::count(calls.begin(), calls.end(), start), 1);
    std::erase(calls, start);
    const auto before_start = std::find(calls.begin(), calls.end(), disconnect);
    return before_start == calls.end() ? Calls{} : Calls(before_start + 1, calls.end());
  }
  std::string apk_sha() { return sha256_hex(fakes_.game_server().apk()); }

  json booted(const std::string& serial, const std::string& release = "11") {
    return {{"serial", serial}, {"state", "device"}, {"booted", "1"}, {"release", release}};
  }
  // A running player with a booted device listed, adb on in its configuration.
  json running_player() {
    json scenario = emulator_.installed();
    scenario["player_running"] = true;
    scenario["devices"] = json::array({booted("emulator-5554")});
    emulator_.write_conf("bst.enable_adb_access=\"1\"\nbst.instance.Rvc64.status.adb_port=\"5565\"\n");
    return scenario;
  }

  static void expect_success(const std::optional<vt::Setup>& setup) {
    ASSERT_TRUE(setup);
    EXPECT_EQ(
        dump_json(serialize_setup(*setup)),
        R"({"busy":false,"error":null,"progress":null,"ready":true,"step":"QORVA Stars is running in BlueStacks."})");
  }
  static void expect_failure(const std::optional<vt::Setup>& setup, const std::string& message) {
    ASSERT_TRUE(setup);
    EXPECT_FALSE(setup->busy);
    EXPECT_FALSE(setup->ready);
    EXPECT_EQ(setup->error, message);
    EXPECT_EQ(setup->step, "Setup stopped.");
  }

  FakeEmulator emulator_;
};

TEST_F(ArenaSetup, AnInstalledGameIsOnlyStartedAndSignOutStopsIt) {
  json scenario = running_player();
  scenario["package"] = {{"path", installed_path}, {"sha256", apk_sha()}};
  emulator_.write_scenario(scenario);

  EXPECT_EQ(launch().body, R"({"emulator":true})");
  expect_success(finished());
  EXPECT_EQ(emulator_.calls(), joined({{reg_install_dir, reg_data_dir, tasklist_player, devices},
                                       checks_of("emulator-5554"),
                                       {on("emulator-5554", {"shell", "pm", "path", "com.qrv.v53"}),
                                        on("emulator-5554", {"shell", "sha256sum", installed_path})},
                                       start_game_on("emulator-5554")}));
  EXPECT_TRUE(fakes_.game_server().requests("/v1/apk").empty());
  EXPECT_EQ(fakes_.game_server().requests("/v1/apk/info").size(), 1u);
  {
    const auto device = arena().device();
    ASSERT_TRUE(device);
    EXPECT_EQ(device->adb, emulator_.adb().string());
    EXPECT_EQ(device->serial, "emulator-5554");
  }

  // Sign-out stops the game on the remembered device, once.
  const auto before = emulator_.calls().size();
  relay().run_signed_out_hook();
  const Call stop = on("emulator-5554", {"shell", "am force-stop com.qrv.v53"});
  ASSERT_TRUE(wait_until([&] { return emulator_.calls().size() > before; }));
  const auto after = emulator_.calls();
  ASSERT_EQ(after.size(), before + 1);
  EXPECT_EQ(after.back(), stop);
}

TEST_F(ArenaSetup, WithoutTheEmulatorTheSetUpStopsAtOnce) {
  emulator_.write_scenario(json::object());
  EXPECT_EQ(launch().body, R"({"emulator":true})");
  expect_failure(
      finished(),
      "BlueStacks 5 is not installed. Install it from https://www.bluestacks.com, then press Play again.");
  EXPECT_EQ(emulator_.calls(), (Calls{reg_install_dir, reg_data_dir}));
}

TEST_F(ArenaSetup, AdbOffWhileThePlayerRunsRestartsItOnce) {
  json scenario = emulator_.installed();
  scenario["player_running"] = true;
  // The player writes its configuration back as it closes: that is the text to change.
  const std::string closed_conf =
      "bst.instance.Nougat64.status.adb_port=\"5555\"\r\nbst.instance.Rvc64.status.adb_port=\"5565\"\r\n"
      "bst.enable_adb_access=\"0\"\r\nbst.closed=\"1\"\r\n";
  scenario["conf_on_close"] = closed_conf;
  scenario["ports"] = {{"5565", {{"needs_start", true}, {"release", "11"}}}};
  scenario["package"] = {{"path", installed_path}, {"sha256", apk_sha()}};
  emulator_.write_scenario(scenario);
  emulator_.write_conf(
      "bst.instance.Nougat64.status.adb_port=\"5555\"\nbst.instance.Rvc64.status.adb_port=\"5565\"\n");

  EXPECT_EQ(launch().body, R"({"emulator":true})");
  expect_success(finished());
  EXPECT_EQ(
      emulator_.conf_text(),
      "bst.instance.Nougat64.status.adb_port=\"5555\"\r\nbst.instance.Rvc64.status.adb_port=\"5565\"\r\n"
      "bst.enable_adb_access=\"1\"\r\nbst.closed=\"1\"\r\n");
  const std::string serial = "127.0.0.1:5565";
  EXPECT_EQ(emulator_.calls(),
            joined({{reg_install_dir,
                     reg_data_dir,
                     tasklist_player,
                     {"taskkill.exe", "/IM", "HD-Player.exe"},
                     tasklist_player,
                     tasklist_player,
                     tasklist_player,
                     disconnect,
                     {"HD-Player.exe", "--instance", "Rvc64"},
                     // Nougat64 is started never, but its port is tried like every instance's.
                     {"HD-Adb.exe", "connect", "127.0.0.1:5565"},
                     {"HD-Adb.exe", "connect", "127.0.0.1:5555"},
                     devices},
                    checks_of(serial),
                    {on(serial, {"shell", "pm", "path", "com.qrv.v53"}),
                     on(serial, {"shell", "sha256sum", installed_path})},
                    start_game_on(serial)}));
}

TEST_F(ArenaSetup, AMissingClientIsDownloadedAndInstalledThroughTheSharedFolder) {
  emulator_.write_scenario(running_player());
  EXPECT_EQ(launch().body, R"({"emulator":true})");
  expect_success(finished());

  const std::string sha = apk_sha();
  const Calls expected = joined(
      {{reg_install_dir, reg_data_dir, tasklist_player, devices},
       checks_of("emulator-5554"),
       {on("emulator-5554", {"shell", "pm", "path", "com.qrv.v53"}), on("emulator-5554", {"get-state"}),
        on("emulator-5554", {"shell", "ls", "/mnt/windows/BstSharedFolder"}),
        on("emulator-5554",
           {"shell", "pm", "install", "-r", "-d", "/mnt/windows/BstSharedFolder/vantorelle-qorva-stars.apk"}),
        on("emulator-5554", {"shell", "pm", "path", "com.qrv.v53"}),
        on("emulator-5554", {"shell", "sha256sum", installed_path})},
       start_game_on("emulator-5554")});
  EXPECT_EQ(emulator_.calls(), expected);
  EXPECT_EQ(emulator_.scenario()["package"]["sha256"], sha);
  EXPECT_EQ(fakes_.game_server().requests("/v1/apk").size(), 1u);
  EXPECT_TRUE(
      std::filesystem::is_regular_file(data_dir() / "stars" / ("qorva-stars-" + sha.substr(0, 16) + ".apk")));
  // The copy in the shared folder lives only while the device installs it.
  EXPECT_TRUE(std::filesystem::is_empty(emulator_.shared_folder()));
}

TEST_F(ArenaSetup, AnInstallThatDoesNotMatchTheDownloadFails) {
  json scenario = running_player();
  scenario["install_outputs"] = {"Failure [INSTALL_FAILED_UPDATE_INCOMPATIBLE: signatures do not match]",
                                 "Failure [INSTALL_FAILED_UPDATE_INCOMPATIBLE: signatures do not match]"};
  emulator_.write_scenario(scenario);
  EXPECT_EQ(launch().body, R"({"emulator":true})");
  expect_failure(
      finished(),
      "BlueStacks has an old copy of the game from somewhere else. Uninstall it in BlueStacks and press "
      "Play again. Your progress is saved on the server.");
  const auto calls = emulator_.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(),
                       on("emulator-5554", {"shell", "pm", "uninstall", "com.qrv.v53"})),
            1);
  EXPECT_FALSE(arena().device());
}

TEST_F(ArenaSetup, ASharedFolderInstallThatFailsFallsBackToAdbsOwnInstall) {
  const std::string storage = "Failure [INSTALL_FAILED_INSUFFICIENT_STORAGE]";
  const struct {
    std::vector<std::string> outputs;
    std::optional<std::string> error;
  } cases[] = {
      {{storage}, std::nullopt},
      {{storage, storage},
       "The game could not be installed in BlueStacks. Keep BlueStacks open and press Play again."},
  };
  for (const auto& c : cases) {
    json scenario = running_player();
    scenario["install_outputs"] = c.outputs;
    emulator_.write_scenario(scenario);
    std::filesystem::remove(emulator_.folder() / "calls.log");
    LogCapture log;
    EXPECT_EQ(launch().body, R"({"emulator":true})");
    const auto setup = finished();
    if (c.error)
      expect_failure(setup, *c.error);
    else
      expect_success(setup);
    const std::string apk =
        (data_dir() / "stars" / ("qorva-stars-" + apk_sha().substr(0, 16) + ".apk")).string();
    const auto calls = emulator_.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), on("emulator-5554", {"install", "-r", "-d", apk})), 1);
    const auto lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
      return line.find("shared-folder install failed, using adb install") != std::string::npos &&
             line.find("INSTALL_FAILED_INSUFFICIENT_STORAGE") != std::string::npos;
    }));
  }
}

TEST_F(ArenaSetup, AGameThatDoesNotStartIsReportedWithItsDeviceRemembered) {
  json scenario = running_player();
  scenario["package"] = {{"path", installed_path}, {"sha256", apk_sha()}};
  scenario["monkey_output"] = "  bash arg: -p\n** No activities found to run, monkey aborted.\n";
  emulator_.write_scenario(scenario);
  EXPECT_EQ(launch().body, R"({"emulator":true})");
  expect_failure(finished(), "BlueStacks could not start the game.");
  const auto device = arena().device();
  ASSERT_TRUE(device);
  EXPECT_EQ(device->serial, "emulator-5554");
}

// A started player whose device never boots is given up once the 150 s boot wait has passed: the
// set-up looks for the device every 3 s, and from 20 s on at the player too. (The program's clock
// also runs with real time, so the rounds are counted by what they hold, not by number.)
TEST_F(ArenaSetup, ADeviceThatNeverComesUpIsGivenUpAfterTheBootWait) {
  TakenClock clock;
  emulator_.write_scenario(emulator_.installed());
  emulator_.write_conf("bst.enable_adb_access=\"1\"\nbst.instance.Rvc64.status.adb_port=\"5565\"\n");
  const auto launched = ProgramClock::now();
  EXPECT_EQ(launch().body, R"({"emulator":true})");
  ASSERT_TRUE(clock.run_out(3s, 1));  // the first round, before 20 s
  ASSERT_TRUE(clock.armed(3s, 2));
  clock.advance(130s);  // well past 20 s, some rounds short of 150 s
  ASSERT_TRUE(clock.run_out_until(3s, [&] { return !arena().setup_task_alive(); }));
  const auto took = ProgramClock::now() - launched;
  expect_failure(
      finished(),
      "BlueStacks started but the game could not reach it. Close BlueStacks and press Play again.");
  EXPECT_GE(took, 150s);
  EXPECT_LT(took, 180s);  // given up at the boot wait's end, not at some later limit

  // The first round, 3 s in, does not look at the player; the last, past 150 s, does.
  const Calls after = boot_calls();
  const auto first_round_end = std::find(after.begin(), after.end(), devices);
  ASSERT_NE(first_round_end, after.end());
  EXPECT_EQ(std::count(after.begin(), first_round_end, tasklist_player), 0);
  ASSERT_GE(after.size(), 3u);
  EXPECT_EQ(Calls(after.end() - 3, after.end()),
            (Calls{tasklist_player, {"HD-Adb.exe", "connect", "127.0.0.1:5565"}, devices}));
}

// The player closed while its device boots is noticed at the first check after 20 s.
TEST_F(ArenaSetup, APlayerClosedDuringTheBootStopsTheSetUp) {
  TakenClock clock;
  emulator_.write_scenario(emulator_.installed());
  emulator_.write_conf("bst.enable_adb_access=\"1\"\nbst.instance.Rvc64.status.adb_port=\"5565\"\n");
  EXPECT_EQ(launch().body, R"({"emulator":true})");
  ASSERT_TRUE(clock.armed(3s, 1));
  // Once the started player has written itself in, nothing else touches the scenario while the
  // set-up pauses.
  json closed;
  ASSERT_TRUE(wait_until([&] { return (closed = emulator_.scenario()).value("player_running", false); }));
  closed["player_running"] = false;
  emulator_.write_scenario(closed);
  clock.advance(3s);  // 3 s in: too early to look at the player
  ASSERT_TRUE(clock.armed(3s, 2));
  clock.advance(18s);  // 21 s in
  expect_failure(finished(), "BlueStacks was closed. Press Play to start it again.");
  EXPECT_EQ(boot_calls(), (Calls{{"HD-Adb.exe", "connect", "127.0.0.1:5565"}, devices, tasklist_player}));
}

TEST_F(ArenaSetup, WithoutAnAndroid11InstanceNothingIsStarted) {
  const struct {
    const char* conf;
    const char* message;
  } cases[] = {
      {"bst.enable_adb_access=\"1\"\nbst.instance.Nougat64.status.adb_port=\"5555\"\n",
       "QORVA Stars needs a BlueStacks instance with Android 11. Add one in BlueStacks' Multi-Instance "
       "Manager "
       "(Fresh instance → Android 11), then press Play again."},
      {"bst.enable_adb_access=\"1\"\n",
       "Turn on ADB in BlueStacks (Settings → Advanced → Android Debug Bridge), then press Play again."},
  };
  for (const auto& c : cases) {
    emulator_.write_scenario(emulator_.installed());
    emulator_.write_conf(c.conf);
    std::filesystem::remove(emulator_.folder() / "calls.log");
    EXPECT_EQ(launch().body, R"({"emulator":true})");
    expect_failure(finished(), c.message);
    EXPECT_EQ(emulator_.calls(), (Calls{reg_install_dir, reg_data_dir, tasklist_player, disconnect}));
  }
}

TEST_F(ArenaSetup, AnnouncementsWithoutAUsableClientStopTheSetUp) {
  const json announcements[] = {
      {{"sha256", std::string(63, 'a')}, {"size", 10}},
      {{"sha256", std::string(63, 'a') + "g"}, {"size", 10}},
      {{"sha256", std::string(64, 'A')}, {"size", 0}},
      {{"sha256", std::string(64, 'a')}, {"size", 2'147'483'648LL}},
      {{"sha256", std::string(64, 'a')}, {"size", -5}},
      {{"sha256", std::string(64, 'a')}, {"size", 10.5}},
      {{"size", 10}},
      json::array(),
  };
  for (const auto& announcement : announcements) {
    json scenario = running_player();
    scenario["package"] = {{"path", installed_path}, {"sha256", std::string(64, 'a')}};
    emulator_.write_scenario(scenario);
    fakes_.game_server().queue_reply("/v1/apk/info", FakeReply::json_reply(announcement));
    EXPECT_EQ(launch().body, R"({"emulator":true})");
    expect_failure(finished(), "The game server sent no download.");
  }
  // An upper-case hash that matches the installed client is the same hash: only the start follows.
  json scenario = running_player();
  scenario["package"] = {{"path", installed_path}, {"sha256", std::string(64, 'a')}};
  emulator_.write_scenario(scenario);
  fakes_.game_server().queue_reply(
      "/v1/apk/info", FakeReply::json_reply({{"sha256", std::string(64, 'A')}, {"size", 2'147'483'647}}));
  EXPECT_EQ(launch().body, R"({"emulator":true})");
  expect_success(finished());
  EXPECT_TRUE(fakes_.game_server().requests("/v1/apk").empty());
}

TEST_F(ArenaSetup, ASetUpStillAliveBlocksEveryNewOne) {
  emulator_.write_scenario(emulator_.installed());
  arena().set_setup_alive_for_tests(true);
  EXPECT_EQ(launch().body, R"({"emulator":true})");
  // The launch claims the status for a new set-up before it answers, and only a claimed set-up
  // runs the emulator's programs: an untouched status once the answer is here means none began.
  EXPECT_EQ(dump_json(serialize_setup(arena().setup())),
            R"({"busy":false,"error":null,"progress":null,"ready":false,"step":""})");
  arena().set_setup_alive_for_tests(false);
  EXPECT_TRUE(emulator_.calls().empty());
  EXPECT_EQ(ticket_requests(), 0u);
}

TEST_F(ArenaSetup, SignOutStopsARunningSetUpAndItsChildren) {
  json scenario = running_player();
  scenario["hang"] = json::array({{{"program", "HD-Adb.exe"}, {"args", {"devices"}}, {"seconds", 120}}});
  emulator_.write_scenario(scenario);
  EXPECT_EQ(launch().body, R"({"emulator":true})");
  std::vector<int> pids;
  ASSERT_TRUE(wait_until([&] {
    pids = emulator_.hang_pids();
    return pids.size() == 2;
  }));

  relay().run_signed_out_hook();
  // Still ending: a launch now would start nothing.
  EXPECT_FALSE(arena().setup().busy);
  const auto ended = finished();
  ASSERT_TRUE(ended);
  // The stopped task wrote nothing into the emptied record.
  EXPECT_EQ(dump_json(serialize_setup(*ended)),
            R"({"busy":false,"error":null,"progress":null,"ready":false,"step":""})");
  for (int pid : pids) EXPECT_TRUE(process_ends(pid)) << pid;
  EXPECT_EQ(emulator_.calls().back(), devices);
  EXPECT_FALSE(arena().setup_task_alive());
}

// An adb that moves itself out of its process group and sleeps far past its limit: at the limit it
// is killed itself, not only its group, and reaped without holding up the thread that accepts the
// host's connections and runs the set-up.
TEST_F(ArenaSetup, AChildThatLeftItsGroupDiesAtItsLimitWhileTheHostServes) {
  TakenClock clock;
  json scenario = emulator_.installed();
  scenario["hang"] = json::array(
      {{{"program", "HD-Adb.exe"}, {"args", {"disconnect"}}, {"seconds", 120}, {"leave_group", true}}});
  emulator_.write_scenario(scenario);
  emulator_.write_conf("bst.enable_adb_access=\"1\"\n");
  auto health_answers = [&] {
    const auto reply =
        http_exchange(host_.port(), request_text("GET", "/health", {host_.host_line()}), hang_limit);
    return reply && reply->status == 200;
  };

  EXPECT_EQ(launch().body, R"({"emulator":true})");
  std::vector<int> pids;
  ASSERT_TRUE(wait_until([&] {
    pids = emulator_.hang_pids();
    return pids.size() == 2;
  }));
  ASSERT_NE(::getpgid(pids[0]), pids[0]) << "the stand-in did not leave its group";
  EXPECT_TRUE(health_answers());

  clock.advance(10s);  // the disconnect's limit; the child sleeps on
  expect_failure(
      finished(),
      "Turn on ADB in BlueStacks (Settings → Advanced → Android Debug Bridge), then press Play again.");
  for (int poll = 0; poll < 6; ++poll) EXPECT_TRUE(health_answers()) << poll;
  EXPECT_TRUE(process_reaped(pids[0]));
  EXPECT_TRUE(process_ends(pids[1]));  // killed with the group, reaped by whoever inherits it
  EXPECT_EQ(emulator_.calls(), (Calls{reg_install_dir, reg_data_dir, tasklist_player, disconnect}));
}

// Sign-out may come during any step of the set-up: it answers at once, the set-up ends without
// writing into the emptied record, whatever it waited for dies with it, and the program goes on.
// Each step is tried several times, since a stop that crosses the end of a step is a matter of
// timing.
class SignOutDuringTheSetUp : public ArenaSetup {
 protected:
  void sign_out_during(const std::set<std::string, std::less<>>& names) {
    const std::string device = "emulator-5554";
    auto hang_on = [](json scenario, std::string program, std::vector<std::string> args, int seconds = 120) {
      scenario["hang"] = json::array({{{"program", program}, {"args", args}, {"seconds", seconds}}});
      return scenario;
    };
    auto without_client = [&] { return running_player(); };
    auto with_client = [&] {
      json scenario = running_player();
      scenario["package"] = {{"path", installed_path}, {"sha256", apk_sha()}};
      return scenario;
    };
    auto stopped_player = [&] {
      json scenario = emulator_.installed();
      scenario["ports"] = {{"5565", {{"needs_start", true}, {"release", "11"}, {"booted", "0"}}}};
      emulator_.write_conf("bst.enable_adb_access=\"1\"\nbst.instance.Rvc64.status.adb_port=\"5565\"\n");
      return scenario;
    };
    enum class Until { hang, step, progress };
    struct Step {
      const char* name;
      std::function<json()> scenario;
      Until until;
      std::string step_text;  // for Until::step
      bool hang_survives;     // the emulator's player is never killed by us
    };
    const std::vector<Step> steps = {
        {"registry query", [&] { return hang_on(emulator_.installed(), "reg.exe", {"query"}); }, Until::hang,
         "", false},
        {"process check", [&] { return hang_on(emulator_.installed(), "tasklist.exe", {}); }, Until::hang, "",
         false},
        {"player start", [&] { return hang_on(stopped_player(), "HD-Player.exe", {}, 2); }, Until::hang, "",
         true},
        {"boot wait", stopped_player, Until::step,
         "Starting BlueStacks (Android 11)… this can take a minute.", false},
        {"adb query",
         [&] {
           return hang_on(without_client(), "HD-Adb.exe", {"-s", device, "shell"});
         },
         Until::hang, "", false},
        {"download",
         [&] {
           // This download stalls after its first piece, so that it is still under way at sign-out.
           ApkDelivery stalled;
           stalled.piece_bytes = 1024;
           stalled.stall_after = 1024;
           fakes_.game_server().queue_apk_delivery(stalled);
           return without_client();
         },
         Until::progress, "", false},
        {"shared-folder install",
         [&] {
           return hang_on(without_client(), "HD-Adb.exe", {"-s", device, "shell", "pm", "install"});
         },
         Until::hang, "", false},
        {"adb install",
         [&] {
           json scenario = hang_on(without_client(), "HD-Adb.exe", {"-s", device, "install"});
           scenario["shared_folder_on_device"] = false;
           return scenario;
         },
         Until::hang, "", false},
        {"game start",
         [&] {
           return hang_on(with_client(), "HD-Adb.exe", {"-s", device, "shell", "monkey"});
         },
         Until::hang, "", false},
    };
    constexpr int rounds = 4;
    bool first_round = true;  // signed in by the fixture
    for (const auto& step : steps) {
      if (!names.count(step.name)) continue;
      for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(std::string(step.name) + ", round " + std::to_string(round));
        std::filesystem::remove(emulator_.folder() / "hang.pids");
        emulator_.write_scenario(step.scenario());
        // Sign-out ends the session at the relay: each round after the first signs in anew.
        if (!std::exchange(first_round, false)) {
          ASSERT_TRUE(sign_in(std::string(step.name) + "-" + std::to_string(round)));
        }
        ASSERT_EQ(launch().body, R"({"emulator":true})");

        std::vector<int> pids;
        const auto give_up = std::chrono::steady_clock::now() + 90s;
        for (bool reached = false; !reached;) {
          ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the set-up never reached the step";
          std::optional<vt::Setup> setup;
          setup = arena().setup();
          ASSERT_TRUE(arena().setup_task_alive())
              << "the set-up ended before the step: " << setup->error.value_or("");
          switch (step.until) {
            case Until::hang:
              pids = emulator_.hang_pids();
              reached = pids.size() == 2;
              break;
            case Until::step:
              reached = setup->step == step.step_text;
              break;
            case Until::progress:
              reached = setup->progress.has_value();
              break;
          }
          if (!reached) std::this_thread::sleep_for(5ms);
        }

        const auto answer = host_.send("POST", "/api/auth/logout", {});
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200u);
        const auto ended = finished();
        ASSERT_TRUE(ended);
        EXPECT_EQ(dump_json(serialize_setup(*ended)),
                  R"({"busy":false,"error":null,"progress":null,"ready":false,"step":""})");
        if (!step.hang_survives) {
          for (int pid : pids) EXPECT_TRUE(process_ends(pid)) << pid;
        }
        // The client's copy in the shared folder goes however the install ends.
        EXPECT_TRUE(wait_until([&] { return std::filesystem::is_empty(emulator_.shared_folder()); }));
        const auto health = host_.get("/health");
        ASSERT_TRUE(health);
        EXPECT_EQ(health->status, 200u);
      }
    }
  }
};

TEST_F(SignOutDuringTheSetUp, ItsSearchForTheEmulator) {
  sign_out_during({"registry query", "process check", "player start"});
}
TEST_F(SignOutDuringTheSetUp, TheBootAndTheDownload) {
  sign_out_during({"boot wait", "adb query", "download"});
}
TEST_F(SignOutDuringTheSetUp, TheInstallAndTheGameStart) {
  sign_out_during({"shared-folder install", "adb install", "game start"});
}

}  // namespace
}  // namespace vt::test
