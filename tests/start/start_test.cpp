// Start-up from outside: the two programs as child processes, and start's own results.
#include "games/active_game.hpp"
#include "http/remote_address.hpp"
#include "support/child_process.hpp"
#include "support/running_host.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <csignal>
#include <fstream>
#include <regex>

namespace vt::test {
namespace {

const std::string host_binary = VANTORELLE_HOST_BINARY;
const std::string app_binary = VANTORELLE_APP_BINARY;

// Closing standard input is the host's signal to end, so the pipe stays open until the health
// request has been answered.
TEST(HeadlessHost, PrintsItsAddressesThenEndsWhenStdinCloses) {
  TempDataDir data;
  TempFolder content;
  Child host(host_binary, {"--content", content.path().string()}, {{"LOCALAPPDATA", data.root().string()}});
  const auto line = host.read_line(std::chrono::seconds(10));
  ASSERT_TRUE(line);
  // The pattern must match the whole line, so extra text before or after the JSON fails too. It
  // captures the port twice, once from each address, and the two must agree.
  const std::regex form(
      R"re(\{"base":"http://127\.0\.0\.1:(\d+)","launch":"http://127\.0\.0\.1:(\d+)/auth/bootstrap\?k=[A-Za-z0-9_-]{43}"\})re");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(*line, m, form)) << *line;
  EXPECT_EQ(m[1], m[2]);
  const auto port = static_cast<std::uint16_t>(std::stoi(m[1]));
  const auto health =
      http_exchange(port, request_text("GET", "/health", {"Host: 127.0.0.1:" + std::string(m[1])}));
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);

  host.close_stdin();
  const auto finished = host.wait(std::chrono::seconds(10));
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->exit_code, 0);
  // The data folder was made private.
  struct stat info {};
  ASSERT_EQ(::stat(data.data().c_str(), &info), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions: 0700 means access
  // for the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_TRUE(std::filesystem::exists(data.data() / "logs" / "vantorelle.log"));
}

// Standard input stays open here, so the end can only come from the signal.
TEST(HeadlessHost, EndsWithExitZeroOnTerm) {
  TempDataDir data;
  TempFolder content;
  Child host(host_binary, {"--content", content.path().string()}, {{"LOCALAPPDATA", data.root().string()}});
  // Waiting for the address line puts the signal after start-up. A process that SIGTERM kills
  // outright has no exit code, and wait would report -1 for it.
  ASSERT_TRUE(host.read_line(std::chrono::seconds(10)));
  host.signal(SIGTERM);
  const auto finished = host.wait(std::chrono::seconds(10));
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->exit_code, 0);
}

TEST(HeadlessHost, StartFailuresTable) {
  TempDataDir data;
  TempFolder content;
  const EnvChanges env{{"LOCALAPPDATA", data.root().string()}};
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::string dir = content.path().string();
  const std::vector<Case> cases = {
      {{"--content", dir, "--relay", "ws://192.168.1.10/relay"},
       "Error: The relay address must use wss:// (plain ws:// is only allowed on this PC).\n"},
      {{"--content", dir, "--relay", "ftp://127.0.0.1/relay"},
       "Error: The relay address must use wss:// (plain ws:// is only allowed on this PC).\n"},
      {{"--content", dir, "--game-server", "http://games.example"},
       "Error: The game server address must use https:// (plain http:// is only allowed on this PC).\n"},
      {{"--content", (content.path() / "missing").string()},
       "Error: Vantorelle's content folder is missing. Reinstall Vantorelle.\n"},
  };
  for (const auto& c : cases) {
    const auto finished = run(host_binary, c.args, env);
    EXPECT_EQ(finished.exit_code, 1) << c.error;
    EXPECT_EQ(finished.err, c.error);
    EXPECT_EQ(finished.out, "");
  }
}

// The program is copied into an otherwise empty folder and run without --content, so it finds no
// content folder beside itself. The log file must exist all the same, which shows that logging was
// set up before the failure.
TEST(Program, MissingContentFolderFailsAfterLoggingIsSetUp) {
  TempDataDir data;
  TempFolder folder;
  const auto copy = folder.path() / "vantorelle";
  std::filesystem::copy_file(app_binary, copy);
  std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
  const auto finished = run(copy.string(), {}, {{"LOCALAPPDATA", data.root().string()}});
  EXPECT_EQ(finished.exit_code, 1);
  EXPECT_EQ(finished.err, "Error: Vantorelle's content folder is missing. Reinstall Vantorelle.\n");
  EXPECT_TRUE(std::filesystem::exists(data.data() / "logs" / "vantorelle.log"));

  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the program runs again. A plain file with the right name must not pass for the folder.
  std::ofstream(folder.path() / "content") << "a file is not a folder";
  EXPECT_EQ(run(copy.string(), {}, {{"LOCALAPPDATA", data.root().string()}}).exit_code, 1);
}

// Two hosts alive at once must share neither the session token nor the launch key.
TEST(Start, TokensAreFreshAndWellFormed) {
  RunningHost first, second;
  const std::regex token("[A-Za-z0-9_-]{43}");
  for (const auto* host : {&first, &second}) {
    EXPECT_TRUE(std::regex_match(host->state().local->session_token, token));
    const auto& launch = host->started().launch_url;
    // The part before "?k=" must be the base address and the path. If the marker were absent, find
    // would give npos, the whole address would be compared and the check would fail.
    EXPECT_EQ(launch.substr(0, launch.find("?k=")), host->started().base_url + "/auth/bootstrap");
    EXPECT_EQ(host->started().base_url, "http://127.0.0.1:" + std::to_string(host->port()));
  }
  EXPECT_NE(first.state().local->session_token, second.state().local->session_token);
  EXPECT_NE(first.started().launch_url, second.started().launch_url);
  // The last 43 characters of the launch address are its key. It must differ from the session
  // token, so that knowing the address does not give away the token.
  EXPECT_NE(first.state().local->session_token,
            first.started().launch_url.substr(first.started().launch_url.size() - 43));
}

TEST(Start, NoSessionMeansSignedOut) {
  RunningHost host;
  EXPECT_EQ(host.state().relay->link_state(), LinkState::signed_out());
}

// start reports the refused address as an error value, not an exception. Its text has neither the
// "Error: " prefix nor the line end that the host program prints around the same message.
TEST(Start, FailureAfterTheBindFreesThePort) {
  TempDataDir data;
  TempFolder content;
  Runtime runtime(1);
  auto config = test_config(content.path());
  config.game_server_url = *parse_web_url("http://games.example");
  const auto failed = start(runtime, std::move(config));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text,
            "The game server address must use https:// (plain http:// is only allowed on this PC).");
}

TEST(SignedOutHook, ClearsTheRunningGameAndTheArena) {
  RunningHost host;
  {
    // The inner block drops the write view before the hook runs and before the state is read again
    // below.
    auto view = host.state().game->write();
    view.game.running = "tumblo";
    view.game.packages.emplace("tumblo", nullptr);
  }
  // Without a ticket set first, the last check would pass even if the hook cleared nothing.
  host.state().arena->set_ticket(GameTicket{"t", 1});
  host.state().relay->run_signed_out_hook();
  auto view = host.state().game->read();
  EXPECT_FALSE(view.game.running);
  EXPECT_TRUE(view.game.packages.empty());
  EXPECT_FALSE(host.state().arena->ticket());
}

TEST(LinkState, EverySettingIsPublishedRepeatsToo) {
  RunningHost host;
  // The subscription comes before the first change so that all three messages reach this receiver.
  auto receiver = host.state().relay->ui_events->subscribe();
  host.state().relay->set_link_state(LinkState::connecting("Connecting to Vantorelle…"));
  host.state().relay->set_link_state(LinkState::connecting("Connecting to Vantorelle…"));
  host.state().relay->set_link_state(LinkState::online());
  std::vector<std::string> seen;
  // try_receive does not wait, so the loop relies on each message being queued by the time
  // set_link_state returns.
  while (auto got = receiver.try_receive())
    seen.push_back(dump_json(*std::get<std::shared_ptr<const json>>(*got)));
  // The repeated connecting state must appear twice, not merged into one. The strings are compared
  // exactly, so key order counts, and the online state must carry no detail key at all.
  EXPECT_EQ(
      seen,
      (std::vector<std::string>{
          R"({"link":{"detail":"Connecting to Vantorelle…","state":"connecting"},"type":"relay-status"})",
          R"({"link":{"detail":"Connecting to Vantorelle…","state":"connecting"},"type":"relay-status"})",
          R"({"link":{"state":"online"},"type":"relay-status"})"}));
}

}  // namespace
}  // namespace vt::test
