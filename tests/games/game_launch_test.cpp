// Launch, stop, refresh, the play routes and game pictures through the running host, on a content
// folder of small packages written by the test.
#include "games/game_launch.hpp"
#include "http/api_error.hpp"
#include "package/package_writer.hpp"
#include "relay/relay_state.hpp"
#include "support/running_host.hpp"
#include "support/wait_until.hpp"

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <fstream>
#include <thread>

namespace vt::test {
namespace {

namespace net = boost::asio;

// Writes a package of a page, a script and a picture, each with the id in its content, so a
// reply's body tells which game's package it came from.
void write_game(const std::filesystem::path& content, const std::string& id) {
  const std::vector<PackageSource> files{
      {"index.html", "text/html; charset=utf-8", "<p>" + id + "</p>"},
      {"js/app.js", "text/javascript; charset=utf-8", "run('" + id + "')"},
      {"images/sheet.webp", "image/webp", "WEBP" + id},
  };
  // value() throws if the package could not be built, so a test does not go on with a missing
  // game.
  write_file(content / "games" / (id + ".vtp"), write_package(files).value());
}

// Each test runs its own host on its own content folder, holding three web games, one package that
// does not open, and a picture for qorva-stars, which has no package. Tests act through HTTP with
// post and get, then look at the shared game state with running, open_packages and package_of to
// see what the request changed.
class GameLaunch : public ::testing::Test {
 protected:
  GameLaunch() {
    for (const char* id : {"tumblo", "bravo", "charlie"}) write_game(content_.path(), id);
    write_file(content_.path() / "games" / "broken.vtp", "NOPE\x01\0\0\0\0\0\0\0[]");
    write_file(content_.path() / "art" / "qorva-stars" / "robot.png", "PNG-robot");
    // The host is made here and not as a plain member, so that it starts on a folder that is
    // already filled.
    host_.emplace(test_config(content_.path()));
    // Launches are refused while the link is down, so tests begin online and set it offline
    // themselves where that matters.
    state().relay->set_link_state(LinkState::online());
  }

  const AppState& state() const { return host_->state(); }
  // A request without any reply throws here, so it cannot be mistaken for an empty answer.
  HttpReply post(const std::string& target) const { return host_->send("POST", target, {}).value(); }
  HttpReply get(const std::string& target) const { return host_->get(target).value(); }

  // The value is copied out while the temporary view still holds the lock.
  std::optional<std::string> running() const { return state().game->read().game.running; }
  std::vector<std::string> open_packages() const {
    std::vector<std::string> ids;
    // The view is named: a temporary one would give the lock back before the loop runs.
    const auto view = state().game->read();
    for (const auto& [id, package] : view.game.packages) ids.push_back(id);
    return ids;
  }
  // The lock is released on return, and the package may be closed by a later launch or stop. The
  // pointer is therefore good for comparing with another or with null, not for reading the
  // package.
  const GamePackage* package_of(const std::string& id) const {
    const auto view = state().game->read();
    const auto found = view.game.packages.find(id);
    return found == view.game.packages.end() ? nullptr : found->second.get();
  }

  // Declared before host_, so the host is destroyed first and the folder outlives it.
  TempFolder content_;
  std::optional<RunningHost> host_;
};

TEST_F(GameLaunch, LaunchingTwiceOpensThePackageOnce) {
  const auto first = post("/api/games/tumblo/launch");
  EXPECT_EQ(first.status, 200u);
  EXPECT_EQ(first.body, R"({"launchPath":"/api/play/tumblo/"})");
  // Remembered to compare after the second launch: the same address means the open package was
  // kept and not replaced by a newly opened one.
  const GamePackage* opened = package_of("tumblo");
  ASSERT_NE(opened, nullptr);
  EXPECT_EQ(post("/api/games/tumblo/launch").body, R"({"launchPath":"/api/play/tumblo/"})");
  EXPECT_EQ(package_of("tumblo"), opened);
  EXPECT_EQ(running(), "tumblo");
}

TEST_F(GameLaunch, OpeningAnotherGameKeepsOnlyTheRunningOnesPackage) {
  post("/api/games/tumblo/launch");
  post("/api/games/bravo/launch");
  // The game that was running until now keeps its package beside the new one, so files its page
  // still asks for do not need it opened again.
  EXPECT_EQ(open_packages(), (std::vector<std::string>{"bravo", "tumblo"}));
  EXPECT_EQ(running(), "bravo");
  post("/api/games/charlie/launch");
  // bravo was running when charlie was launched, so these two stay and tumblo, two launches back,
  // is closed.
  EXPECT_EQ(open_packages(), (std::vector<std::string>{"bravo", "charlie"}));
  EXPECT_EQ(running(), "charlie");
}

TEST_F(GameLaunch, FailedLaunchesChangeNothing) {
  // Gives the failures something to disturb: the end of the test expects tumblo still running and
  // its package the one open.
  post("/api/games/tumblo/launch");
  struct Case {
    std::string id;
    unsigned status;
    std::string body;
  };
  // The first three ids break the rules for ids and give 400, a well-formed id with no package
  // gives 404, and a package that is there but cannot be opened gives 503.
  const std::vector<Case> cases{
      {"Tumblo", 400, R"({"error":"Invalid game id."})"},
      {std::string(65, 'a'), 400, R"({"error":"Invalid game id."})"},
      {"not_a_game", 400, R"({"error":"Invalid game id."})"},
      {"missing", 404, R"({"error":"This game is not installed."})"},
      {"broken", 503, R"({"error":"Could not open the game."})"},
  };
  // A folder with a package's name must count as not installed, giving 404 and not the 503 of a
  // broken package.
  std::filesystem::create_directories(content_.path() / "games" / "folder.vtp");
  for (const auto& c : cases) {
    const auto reply = post("/api/games/" + c.id + "/launch");
    EXPECT_EQ(reply.status, c.status) << c.id;
    EXPECT_EQ(reply.body, c.body) << c.id;
  }
  EXPECT_EQ(post("/api/games/folder/launch").status, 404u);
  EXPECT_EQ(running(), "tumblo");
  EXPECT_EQ(open_packages(), std::vector<std::string>{"tumblo"});
}

TEST_F(GameLaunch, PlayRoutesServeOnlyTheRunningGame) {
  // The package exists on disk, but nothing has been launched yet.
  EXPECT_EQ(get("/api/play/tumblo/").status, 403u);
  post("/api/games/tumblo/launch");
  // With no file named, with or without the final slash, the answer is index.html.
  for (const char* target : {"/api/play/tumblo", "/api/play/tumblo/", "/api/play/tumblo/index.html"}) {
    const auto page = get(target);
    EXPECT_EQ(page.status, 200u) << target;
    EXPECT_EQ(page.body, "<p>tumblo</p>") << target;
    EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8") << target;
    EXPECT_EQ(page.header("content-security-policy"),
              "frame-ancestors 'self'; object-src 'none'; base-uri 'self'");
    EXPECT_EQ(page.header("x-frame-options"), "SAMEORIGIN");
  }
  const auto script = get("/api/play/tumblo/js/app.js");
  EXPECT_EQ(script.body, "run('tumblo')");
  EXPECT_EQ(script.header("content-type"), "text/javascript; charset=utf-8");

  // The path would lead back to index.html inside the package, yet it is refused for containing
  // "..", not resolved.
  EXPECT_EQ(get("/api/play/tumblo/js/../index.html").body, R"({"error":"Invalid content path."})");
  EXPECT_EQ(get("/api/play/tumblo/nothing.js").body, R"({"error":"Not found."})");

  // bravo's package is open for its pictures, yet it is not the running game.
  EXPECT_EQ(get("/api/games/bravo/art/images/sheet.webp").status, 200u);
  // An open package is not enough to be served here: the id must be that of the running game.
  const auto other = get("/api/play/bravo/");
  EXPECT_EQ(other.status, 403u);
  EXPECT_EQ(other.body, R"({"error":"Start this game from the Games page."})");

  // Stopping works while the link is down, and the game's files are gone with it.
  state().relay->set_link_state(LinkState::offline("Reconnecting…"));
  // Unlike a launch, a stop is let through offline, so a game can be ended while the link is being
  // restored.
  const auto stopped = post("/api/games/stop");
  EXPECT_EQ(stopped.status, 200u);
  EXPECT_EQ(stopped.body, R"({"ok":true})");
  EXPECT_EQ(running(), std::nullopt);
  EXPECT_TRUE(open_packages().empty());
  // Back online, so the refusal below comes from the game having been stopped and not from the
  // link.
  state().relay->set_link_state(LinkState::online());
  EXPECT_EQ(get("/api/play/tumblo/").body, R"({"error":"Start this game from the Games page."})");
}

TEST_F(GameLaunch, RefreshConfirmsTheRunningWebGameOnly) {
  // Installed but not launched, so there is nothing to refresh.
  EXPECT_EQ(post("/api/games/tumblo/refresh").status, 403u);
  post("/api/games/tumblo/launch");
  const auto ok = post("/api/games/tumblo/refresh");
  EXPECT_EQ(ok.status, 200u);
  EXPECT_EQ(ok.body, R"({"ok":true})");
  const auto other = post("/api/games/bravo/refresh");
  EXPECT_EQ(other.status, 403u);
  EXPECT_EQ(other.body, R"({"error":"Start this game from the Games page."})");
  // The refused refresh of bravo must neither switch games nor open its package.
  EXPECT_EQ(running(), "tumblo");
  EXPECT_EQ(open_packages(), std::vector<std::string>{"tumblo"});
}

TEST_F(GameLaunch, OfflineLaunchIsRefusedByTheGate) {
  state().relay->set_link_state(LinkState::offline("Reconnecting…"));
  const auto reply = post("/api/games/tumblo/launch");
  EXPECT_EQ(reply.status, 503u);
  EXPECT_EQ(
      reply.body,
      R"({"error":"Vantorelle is unavailable. Check your internet connection and try again.","offline":true})");
  EXPECT_EQ(running(), std::nullopt);
}

TEST_F(GameLaunch, ArenaLaunchMarksTheSetUpBusyOnlyOnce) {
  // A web game runs first, so that it can be seen whether the arena launch takes its place.
  post("/api/games/tumblo/launch");
  {
    // setup() gives a copy: the change has no effect until it is put back with
    // set_setup_for_tests.
    vt::Setup setup = state().arena->setup();
    setup.busy = true;
    setup.step = "Installing…";
    state().arena->set_setup_for_tests(setup);
  }
  // While a set-up is busy, the launch gives its usual answer but leaves the running game and the
  // set-up's step as they were.
  EXPECT_EQ(post("/api/games/qorva-stars/launch").body, R"({"emulator":true})");
  EXPECT_EQ(running(), "tumblo");
  {
    vt::Setup setup = state().arena->setup();
    EXPECT_EQ(setup.step, "Installing…");
    // With busy cleared, the next launch is free to start the set-up task and take over as the
    // running game.
    setup.busy = false;
    state().arena->set_setup_for_tests(setup);
  }

  EXPECT_EQ(post("/api/games/qorva-stars/launch").body, R"({"emulator":true})");
  EXPECT_EQ(running(), "qorva-stars");
  // The set-up task ran and ended (here without a relay to give it a ticket).
  EXPECT_TRUE(vt::test::wait_until([&] { return !state().arena->setup_task_alive(); }));
  // Read after the task has ended, so that it can no longer change these fields. Without a ticket
  // it must stop with an error and clear busy, or later launches would be taken for a set-up still
  // going on.
  const vt::Setup setup = state().arena->setup();
  EXPECT_FALSE(state().arena->setup_task_alive());
  EXPECT_EQ(setup.step, "Setup stopped.");
  EXPECT_FALSE(setup.busy);
  EXPECT_FALSE(setup.ready);
  EXPECT_TRUE(setup.error);
}

// The gate normally answers first; the handler's own check covers a link that drops meanwhile.
TEST_F(GameLaunch, ArenaLaunchNeedsTheLinkItself) {
  state().relay->set_link_state(LinkState::offline("Reconnecting…"));
  // The handler is called directly, on an io_context of the test's own, so no gate stands before
  // it.
  net::io_context io;
  Request request;
  // Filled by hand, since no route has matched a path to supply the id.
  request.params.emplace("id", "qorva-stars");
  auto answer = net::co_spawn(
      io,
      [&]() -> net::awaitable<std::optional<ApiError>> {
        // The error is caught inside the coroutine and returned as a value, so the test can
        // compare its status and message once the future is ready.
        try {
          co_await launch_game(state(), request);
        } catch (const ApiError& error) {
          co_return error;
        }
        co_return std::nullopt;
      },
      net::use_future);
  // Returns when the coroutine has finished, so get below does not block.
  io.run();
  const auto error = answer.get();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->status, 503u);
  EXPECT_EQ(error->message, "Connect to Vantorelle first.");
  // The refusal must come before the set-up is marked busy; otherwise it would stay busy with no
  // task to finish it.
  EXPECT_FALSE(state().arena->setup().busy);
  EXPECT_EQ(state().arena->setup().error, std::nullopt);
}

TEST_F(GameLaunch, GamePictures) {
  // Capital letters in the name and the ending still reach robot.png, and the content type is
  // still found.
  const auto robot = get("/api/games/qorva-stars/art/Robot.PNG");
  EXPECT_EQ(robot.status, 200u);
  EXPECT_EQ(robot.body, "PNG-robot");
  EXPECT_EQ(robot.header("content-type"), "image/png");

  struct Case {
    std::string target;
    unsigned status;
    std::string body;
  };
  // For qorva-stars, an ending that is no image type and a bad name have different messages:
  // robot.webp is an image type but still refused, and names with an underscore or of 33
  // characters are refused too. A web game's script is refused although its package has it, while
  // a missing picture and a missing game both give 404 with their own texts.
  const std::vector<Case> cases{
      {"/api/games/qorva-stars/art/robot.webp", 400, R"({"error":"Invalid image."})"},
      {"/api/games/qorva-stars/art/robot.txt", 400, R"({"error":"Only images are available here."})"},
      {"/api/games/qorva-stars/art/robot_1.png", 400, R"({"error":"Invalid image."})"},
      {"/api/games/qorva-stars/art/" + std::string(33, 'a') + ".png", 400, R"({"error":"Invalid image."})"},
      {"/api/games/qorva-stars/art/ghost.png", 404, R"({"error":"Not found."})"},
      {"/api/games/tumblo/art/js/app.js", 400, R"({"error":"Only images are available here."})"},
      {"/api/games/tumblo/art/images/none.png", 404, R"({"error":"Not found."})"},
      {"/api/games/missing/art/a.png", 404, R"({"error":"This game is not installed."})"},
  };
  for (const auto& c : cases) {
    const auto reply = get(c.target);
    EXPECT_EQ(reply.status, c.status) << c.target;
    EXPECT_EQ(reply.body, c.body) << c.target;
  }

  // A web game's picture opens and keeps its package, running or not, with the entry's own type.
  const auto sheet = get("/api/games/tumblo/art/images/sheet.webp");
  EXPECT_EQ(sheet.status, 200u);
  EXPECT_EQ(sheet.body, "WEBPtumblo");
  EXPECT_EQ(sheet.header("content-type"), "image/webp");
  // Asking for a picture opens the package without launching the game, so the package is there but
  // nothing is running.
  EXPECT_EQ(open_packages(), std::vector<std::string>{"tumblo"});
  EXPECT_EQ(running(), std::nullopt);
}

TEST_F(GameLaunch, EmptyPiecesOfAFilePathAreThePackageReadersToJudge) {
  post("/api/games/tumblo/launch");
  struct Case {
    std::string target;
    unsigned status;
    std::string body;
  };
  // Slashes at the front of the file path are dropped, also when written as %2F: "//js/app.js" is
  // looked up as js/app.js, and "/" alone becomes the empty path, which gives index.html. Doubled
  // slashes further in are kept and match nothing. Dropping the front ones does not hide a ".."
  // behind them, and an empty picture path is refused as not being an image.
  const std::vector<Case> cases{
      {"/api/play/tumblo//index.html", 200, "<p>tumblo</p>"},
      {"/api/play/tumblo//", 200, "<p>tumblo</p>"},
      {"/api/play/tumblo///js/app.js", 200, "run('tumblo')"},
      {"/api/play/tumblo/%2Findex.html", 200, "<p>tumblo</p>"},
      {"/api/games/bravo/art//images/sheet.webp", 200, "WEBPbravo"},
      {"/api/play/tumblo/js//app.js", 404, R"({"error":"Not found."})"},  // looked up as written
      {"/api/play/tumblo//../index.html", 400, R"({"error":"Invalid content path."})"},
      {"/api/games/bravo/art/", 400, R"({"error":"Only images are available here."})"},
  };
  for (const auto& c : cases) {
    const auto reply = get(c.target);
    EXPECT_EQ(reply.status, c.status) << c.target;
    EXPECT_EQ(reply.body, c.body) << c.target;
  }
}

// Launches of different games at once: whichever wins, the running game keeps its package.
TEST_F(GameLaunch, ConcurrentLaunchesNeverLeaveTheRunningGameWithoutItsPackage) {
  // Repeated because the order of the threads varies. The state carries over, so rounds after the
  // first start with a game already running and packages open.
  for (int round = 0; round < 10; ++round) {
    std::vector<std::thread> launchers;
    for (const char* id : {"tumblo", "bravo", "charlie"})
      launchers.emplace_back([this, id] { post(std::string("/api/games/") + id + "/launch"); });
    // All launches must have been answered before the state is read, or the running game could
    // change between the checks below.
    for (auto& t : launchers) t.join();
    const auto game = running();
    ASSERT_TRUE(game);
    EXPECT_NE(package_of(*game), nullptr) << *game;
    // Checked over HTTP as well as in the state: the winner's page must really be served from its
    // package.
    EXPECT_EQ(get("/api/play/" + *game + "/").status, 200u) << *game;
  }
}

}  // namespace
}  // namespace vt::test
