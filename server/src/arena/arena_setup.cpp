/*
 * Takes the arena game from a launch request to a running game in the emulator, as one long
 * coroutine. Each step hands on what the next needs: the emulator's paths, then a device serial,
 * then the announced hash, then an installed client that matches it. The first failure ends the
 * chain, and its text becomes the set-up's error. Progress and outcome go through ArenaState,
 * where the generation number keeps the outcome of a set-up from before a sign-out from being
 * recorded.
 */
#include "arena/arena_setup.hpp"

#include "arena/adb_device.hpp"
#include "arena/apk_download.hpp"
#include "arena/apk_install.hpp"
#include "arena/arena_log.hpp"
#include "arena/arena_state.hpp"
#include "arena/bluestacks_conf.hpp"
#include "arena/bluestacks_paths.hpp"
#include "arena/emulator_process.hpp"
#include "arena/game_server.hpp"
#include "arena/game_ticket.hpp"
#include "lib/base/text.hpp"
#include "lib/base/utf8.hpp"
#include "lib/json/json_member.hpp"
#include "lib/log/log.hpp"
#include "lib/process/command_args.hpp"
#include "lib/process/hidden_command.hpp"
#include "lib/runtime/program_clock.hpp"
#include "relay/relay_state.hpp"

#include "lib/runtime/background_task.hpp"

#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace vt {
namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;
using SetupOutcome = boost::system::result<void, ArenaFailure>;
using Clock = ProgramClock;
using Serial = boost::system::result<std::string, ArenaFailure>;

constexpr std::string_view turn_on_adb =
    "Turn on ADB in BlueStacks (Settings → Advanced → Android Debug Bridge), then press Play again.";
constexpr std::string_view closed = "BlueStacks was closed. Press Play to start it again.";
constexpr std::string_view incompatible = "INSTALL_FAILED_UPDATE_INCOMPATIBLE";

ArenaFailure fail(std::string_view text) {
  return ArenaFailure{std::string(text)};
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Suspends the calling coroutine and runs the timer on that coroutine's own executor, so no thread
// is blocked.
net::awaitable<void> pause(Clock::duration length) {
  ProgramTimer timer(co_await net::this_coro::executor, length);
  co_await timer.async_wait(net::use_awaitable);
}

// The announced client: `sha256` of 64 hexadecimal digits (given back in lower case) and
// `size` from 1 to 2,147,483,647.
std::optional<std::pair<std::string, std::uint64_t>> announced_client(const json& info) {
  const std::string* sha = find_string_member(info, "sha256");
  const json* size = find_member(info, "size");
  // is_number_unsigned refuses negative and fractional sizes, so the get below cannot wrap or
  // round.
  if (sha == nullptr || size == nullptr || !size->is_number_unsigned()) return std::nullopt;
  std::string digest = *sha;
  if (digest.size() != 64 ||
      !std::all_of(digest.begin(), digest.end(), [](unsigned char c) { return std::isxdigit(c); }))
    return std::nullopt;
  // The digest is later compared as text with the hash read from the device, so the case of its
  // letters must be settled here.
  digest = lower_ascii(digest);
  const auto bytes = size->get<std::uint64_t>();
  if (bytes < 1 || bytes > 2'147'483'647) return std::nullopt;
  return std::pair{std::move(digest), bytes};
}

// Turning adb on: adb switched on in bluestacks.conf, closing the player first when it runs (it
// rewrites the file as it closes).
net::awaitable<SetupOutcome> turn_on_adb_in_conf(const AppState& state, const BlueStacksPaths& paths) {
  ArenaState& arena = *state.arena;
  const auto first = co_await read_conf_text(paths.conf);
  // A file that cannot be read, or for which no new text is given, is not a failure: the set-up
  // goes on and leaves the player alone.
  if (!first || !enable_adb_in_conf(*first)) co_return SetupOutcome();

  arena.set_setup_step("Turning on ADB in BlueStacks…");
  const bool player_runs = co_await is_process_running(paths.player);
  if (player_runs) {
    arena.set_setup_step("Turning on ADB in BlueStacks… BlueStacks restarts once.");
    co_await close_player(paths);
    // The process list is asked again because close_player's return is not looked at here. Going
    // on with a live player would lose the edit when it rewrites the file.
    const bool still_runs = co_await is_process_running(paths.player);
    if (still_runs) co_return fail(log_setup_detail(turn_on_adb, "BlueStacks did not close"));
  }
  // Read afresh, since the player may have rewritten the file while closing; editing the first
  // text would throw away what it wrote.
  const auto again = co_await read_conf_text(paths.conf);
  if (!again) co_return fail(log_io_failure(turn_on_adb, again.error()));
  if (auto text = enable_adb_in_conf(*again)) {
    const auto written = co_await write_conf_text(paths.conf, std::move(*text));
    if (!written) co_return fail(log_io_failure(turn_on_adb, written.error()));
  }
  log::info(log::stars, "turned on ADB in bluestacks.conf");
  co_return SetupOutcome();
}

// Starting an instance: the best instance started and waited for until a device has booted.
net::awaitable<Serial> start_instance(const AppState& state, const BlueStacksPaths& paths) {
  // The first instance with a rank of 9 or more is taken, so the order of this list decides
  // between several that qualify.
  const auto instances = co_await read_instance_ports(paths.conf);
  const auto chosen = std::find_if(instances.begin(), instances.end(), [](const EmulatorInstance& instance) {
    return android_rank(instance.name) >= 9;
  });
  if (chosen == instances.end()) {
    // No instance at all gives the advice about ADB; instances that all rank below 9 give the
    // advice to add one.
    if (instances.empty()) co_return fail(turn_on_adb);
    co_return fail(
        "QORVA Stars needs a BlueStacks instance with Android 11. Add one in BlueStacks' Multi-Instance "
        "Manager "
        "(Fresh instance → Android 11), then press Play again.");
  }
  state.arena->set_setup_step("Starting BlueStacks (Android 11)… this can take a minute.");
  // The emulator keeps running on its own: it is never killed when the set-up ends.
  const auto started = start_hidden_detached(
      hidden_command(paths.player).args(command_args("--instance", chosen->name)), state.arena->executor);
  if (!started) co_return fail(log_io_failure("Could not start BlueStacks.", started.error()));

  const auto start = Clock::now();
  for (;;) {
    // Tested only at the top of a round: one that begins at 149 s still runs to its end, so the
    // whole wait can last longer than 150 s.
    if (Clock::now() - start >= 150s) {
      co_return fail(log_setup_detail(
          "BlueStacks started but the game could not reach it. Close BlueStacks and press Play again.",
          "ADB did not connect before the boot timeout"));
    }
    co_await pause(3s);
    // A player that is not yet listed in the first 20 s is not taken for a closed one. If the adb
    // calls took no time, the first check would follow the seventh pause, at 21 s.
    if (Clock::now() - start > 20s) {
      const bool runs = co_await is_process_running(paths.player);
      if (!runs) co_return fail(closed);
    }
    // Repeated in each round, because a port that refused while the emulator was booting may
    // accept later.
    co_await connect_adb_ports(paths);
    auto serial = co_await find_booted_device(paths.adb);
    if (serial) co_return Serial(boost::system::in_place_value, std::move(*serial));
  }
}

// Reaching the device: a booted device, from a running player or from a newly started instance.
net::awaitable<Serial> reach_device(const AppState& state, const BlueStacksPaths& paths) {
  const bool player_runs = co_await is_process_running(paths.player);
  if (player_runs) {
    // Devices adb already knows are tried first; the ports are connected only when none of them
    // has booted.
    auto listed = co_await find_booted_device(paths.adb);
    if (listed) co_return Serial(boost::system::in_place_value, std::move(*listed));
    co_await connect_adb_ports(paths);
    auto connected = co_await find_booted_device(paths.adb);
    if (connected) co_return Serial(boost::system::in_place_value, std::move(*connected));
  } else {
    // With no player running, connections that adb still holds over the network can only be stale.
    // The result is not used, so a failure here does not stop the set-up.
    co_await run_adb(paths.adb, command_args("disconnect"), 10s);
  }
  // Also reached when the player runs but no booted device was found; the player is then started
  // again with the chosen instance.
  co_return co_await start_instance(state, paths);
}

// Installing the client: the client installed and checked against the expected hash.
net::awaitable<SetupOutcome> install_client(const AppState& state, const BlueStacksPaths& paths,
                                            const std::string& serial, const std::filesystem::path& apk,
                                            const std::string& expected) {
  ArenaState& arena = *state.arena;
  arena.set_setup_step("Installing the game in BlueStacks… keep BlueStacks open.");
  auto printed = co_await install_apk(paths, serial, apk, arena);
  if (!printed) co_return printed.error();
  // A refusal by the installer arrives as printed text, not as a failed outcome, so the text has
  // to be searched.
  if (contains(*printed, incompatible)) {
    arena.set_setup_step("Replacing an old copy of the game…");
    // Android does not update an app over a copy signed with another key, so that copy is removed
    // first. The outcome is not checked: if the removal fails, the second install prints the same
    // code and ends in the message about an old copy below.
    co_await adb_on_device(paths.adb, serial,
                           command_args("shell", "pm", "uninstall", std::string(arena_package)));
    printed = co_await install_apk(paths, serial, apk, arena);
    if (!printed) co_return printed.error();
  }
  if (contains(*printed, "Success")) {
    // The word "Success" is not taken as proof: the hash is read back from the device and must
    // equal the announced one.
    const auto installed = co_await installed_game_sha(paths.adb, serial);
    if (!installed) co_return installed.error();
    if (installed->value_or("") != expected)
      co_return fail("The installed game does not match the download. Press Play to install it again.");
    co_return SetupOutcome();
  }
  if (contains(*printed, incompatible)) {
    co_return fail(
        "BlueStacks has an old copy of the game from somewhere else. Uninstall it in BlueStacks and "
        "press Play again. Your progress is saved on the server.");
  }
  // The user gets a general sentence; what the installer printed goes to the log only.
  co_return fail(log_setup_detail(
      "The game could not be installed in BlueStacks. Keep BlueStacks open and press Play again.",
      trim_unicode_space(*printed)));
}

}  // namespace

net::awaitable<SetupOutcome> arena_setup(const AppState& state, std::uint64_t generation) {
  ArenaState& arena = *state.arena;

  // The ticket itself is not used below, but asking first means that a refusal ends the set-up
  // before the emulator is touched.
  const auto ticket = co_await fetch_game_ticket(arena, *state.relay);
  if (!ticket) co_return ticket.error();
  arena.set_setup_step("Looking for BlueStacks…");

  const auto located = co_await locate_bluestacks();
  if (!located) co_return located.error();
  // Refers into `located`, which must stay alive to the end of the coroutine; `serial`, `expected`
  // and `size` lean on their own results in the same way.
  const BlueStacksPaths& paths = *located;

  const auto adb_on = co_await turn_on_adb_in_conf(state, paths);
  if (!adb_on) co_return adb_on.error();

  const auto reached = co_await reach_device(state, paths);
  if (!reached) co_return reached.error();
  const std::string& serial = *reached;

  arena.set_setup_step("Checking whether the game is already installed…");
  GameServerRequest info_request;
  info_request.method = "GET";
  info_request.arena = state.arena;
  info_request.relay = state.relay;
  info_request.path = "/v1/apk/info";
  const auto info = co_await call_game_server(info_request);
  if (!info) co_return info.error();
  const auto client = announced_client(*info);
  if (!client) co_return fail("The game server sent no download.");
  const auto& [expected, size] = *client;

  const auto installed = co_await installed_game_sha(paths.adb, serial);
  if (!installed) co_return installed.error();
  // An empty optional never equals a string, so a device without the client takes the same path as
  // one with a different client. When the hashes match, download and install are both skipped.
  if (*installed != expected) {
    const auto apk = co_await download_apk(arena, *state.relay, expected, size);
    if (!apk) co_return apk.error();
    const auto done = co_await install_client(state, paths, serial, *apk, expected);
    if (!done) co_return done.error();
  }

  // A sign-out that came as the last command ended has forgotten the device already; the
  // outcome of a stopped set-up is never shown.
  ArenaDevice device{paths.adb.string(), serial};
  // Done before the launch, so that a sign-out during the launch finds the device and has the game
  // stopped there.
  if (!arena.remember_device(generation, std::move(device))) co_return fail("Setup stopped.");

  arena.set_setup_step("Starting the game…");
  // Ends a copy that is still running, so that the launch below starts the game anew. The outcome
  // is not used.
  co_await adb_on_device(paths.adb, serial,
                         command_args("shell", "am", "force-stop", std::string(arena_package)));
  const auto started =
      co_await adb_on_device(paths.adb, serial,
                             command_args("shell", "monkey", "-p", std::string(arena_package), "-c",
                                          "android.intent.category.LAUNCHER", "1"));
  if (!started) co_return started.error();
  // The adb command can finish normally although nothing was launched, so monkey's own words are
  // checked too.
  if (contains(*started, "No activities found") || contains(*started, "monkey aborted"))
    co_return fail("BlueStacks could not start the game.");
  co_return SetupOutcome();
}

// `state` is taken by value because the coroutine goes on after start_arena_setup has returned and
// its reference may be gone.
net::awaitable<void> run_arena_setup(AppState state, std::uint64_t generation) {
  const SetupOutcome outcome = co_await arena_setup(state, generation);
  // Sign-out has emptied the Setup; a set-up it stopped leaves it so.
  if (outcome) {
    // No error text is what marks the set-up as ready.
    state.arena->end_setup(generation, "QORVA Stars is running in BlueStacks.", std::nullopt);
  } else {
    state.arena->end_setup(generation, "Setup stopped.", outcome.error().text);
  }
}

void start_arena_setup(const AppState& state, std::uint64_t generation) {
  // The end callback holds its own share, so the ArenaState is still there when the task ends.
  const std::shared_ptr<ArenaState> arena = state.arena;
  // Its child processes are waited for on its strand, where its stop arrives too.
  auto task = start_task(
      net::make_strand(arena->executor), "arena set-up", run_arena_setup(state, generation),
      [arena, generation](TaskEnd end) { arena->setup_task_ended(generation, end == TaskEnd::failed); });
  // The task may already have ended by now, or a sign-out may have come since the claim;
  // keep_setup_task deals with both.
  arena->keep_setup_task(generation, task);
}

}  // namespace vt
