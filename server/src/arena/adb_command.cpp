/*
 * Runs the emulator's adb as a hidden child process and turns each way it can end into printed
 * text or a message for the user. The device variants put the serial in front and go through
 * run_adb, which tells a timeout, a stop and other errors apart; adb_query calls the process
 * runner itself because it wants standard output alone. The watched variant sets a command against
 * a polling loop, and the one that finishes first decides the outcome. The coroutines take their
 * paths, serials and arguments by value, so a suspended one owns what it uses.
 */
#include "arena/adb_command.hpp"

#include "arena/arena_log.hpp"
#include "arena/emulator_process.hpp"
#include "lib/base/utf8.hpp"
#include "lib/process/command_args.hpp"
#include "lib/process/hidden_command.hpp"
#include "lib/runtime/program_clock.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vt {
namespace {

namespace net = boost::asio;
using namespace std::chrono_literals;
using namespace net::experimental::awaitable_operators;

constexpr std::string_view no_answer = "BlueStacks did not respond in time.";
constexpr std::string_view cannot_run = "Could not run BlueStacks' ADB.";
constexpr std::string_view closed = "BlueStacks was closed. Press Play to start it again.";

// Serves the timeout's log detail only: nothing is quoted, so an argument with a space in it looks
// like two. {"-s", "X", "get-state"} gives "-s X get-state".
std::string joined(const std::vector<std::string>& args) {
  std::string line;
  for (const auto& arg : args) {
    if (!line.empty()) line += ' ';
    line += arg;
  }
  return line;
}

std::vector<std::string> for_serial(std::string serial, std::vector<std::string> args) {
  // adb reads -s as a global option, so it has to stand before the subcommand: {"get-state"}
  // becomes {"-s", serial, "get-state"}.
  args.insert(args.begin(), {"-s", std::move(serial)});
  return args;
}

// gcc12-coroutine: braced results built outside the coroutines
AdbOutcome failed(std::string text) {
  return AdbOutcome(boost::system::in_place_error, ArenaFailure{std::move(text)});
}

// A command we stopped ourselves (the caller no longer waits for it) has nothing to report.
AdbOutcome stopped_by_us() {
  return failed(std::string(cannot_run));
}

AdbOutcome timed_out(const std::string& command_line) {
  return failed(log_failure_detail(no_answer, "adb " + command_line + " timed out"));
}

// A stop during the wait throws out of here and so also ends the endless loop in watch_emulator.
net::awaitable<void> pause(std::chrono::steady_clock::duration length) {
  ProgramTimer timer(co_await net::this_coro::executor, length);
  co_await timer.async_wait(net::use_awaitable);
}

// Returns once the player has gone or the device has detached.
net::awaitable<void> watch_emulator(std::filesystem::path adb, std::filesystem::path player,
                                    std::string serial) {
  for (;;) {
    // The pause comes first, so a command that ends within four seconds costs no process check and
    // no second adb run.
    co_await pause(4s);
    const bool running = co_await is_process_running(player);
    if (!running) break;
    // A get-state that fails or runs out of its 10 seconds counts as detached too, so one
    // unanswered check is enough to end the watched command.
    const bool online = co_await device_online(adb, serial);
    if (!online) break;
  }
}

}  // namespace

net::awaitable<AdbOutcome> run_adb(std::filesystem::path adb, std::vector<std::string> args,
                                   std::chrono::steady_clock::duration limit) {
  const std::string line = joined(args);
  const auto output = co_await run_hidden(hidden_command(std::move(adb)).args(args), limit);
  if (output) co_return AdbOutcome(boost::system::in_place_value, printed_text(*output));
  if (output.error() == net::error::timed_out) co_return timed_out(line);
  // Must be told apart before the general branch below, which would log the stop as an I/O
  // failure.
  if (output.error() == net::error::operation_aborted) co_return stopped_by_us();
  co_return failed(log_io_failure(cannot_run, output.error()));
}

net::awaitable<AdbOutcome> run_adb_for(std::filesystem::path adb, std::string serial,
                                       std::vector<std::string> args,
                                       std::chrono::steady_clock::duration limit) {
  co_return co_await run_adb(std::move(adb), for_serial(std::move(serial), std::move(args)), limit);
}

net::awaitable<AdbOutcome> adb_on_device(std::filesystem::path adb, std::string serial,
                                         std::vector<std::string> args) {
  co_return co_await run_adb_for(std::move(adb), std::move(serial), std::move(args), 30s);
}

net::awaitable<AdbOutcome> adb_query(std::filesystem::path adb, std::string serial,
                                     std::vector<std::string> args) {
  // Keeps standard error out of the result, because the callers parse it: a warning printed there
  // could otherwise be taken for the path or the hash.
  const auto output = co_await run_hidden(
      hidden_command(std::move(adb)).args(for_serial(std::move(serial), std::move(args))), 120s);
  if (output) co_return AdbOutcome(boost::system::in_place_value, lossy_utf8(output->out));
  if (output.error() == net::error::timed_out)
    co_return failed(log_setup_detail(no_answer, "adb pm path / sha256sum timed out"));
  if (output.error() == net::error::operation_aborted) co_return stopped_by_us();
  co_return failed(log_io_failure(cannot_run, output.error()));
}

net::awaitable<bool> device_online(std::filesystem::path adb, std::string serial) {
  const auto state = co_await run_adb_for(std::move(adb), std::move(serial), command_args("get-state"), 10s);
  // The output ends in a line break, so it is trimmed before the exact comparison: "device\n"
  // counts as online, "offline\n" does not.
  co_return state&& trim_unicode_space(*state) == "device";
}

// Both sides of the race need the adb path and the serial, so these are copied; the arguments go
// to the command alone and are moved.
net::awaitable<AdbOutcome> run_adb_watched(std::filesystem::path adb, std::filesystem::path player,
                                           std::string serial, std::vector<std::string> args,
                                           std::chrono::steady_clock::duration limit) {
  // The command and its watcher run side by side on the caller's strand, where a stop of the
  // caller reaches both and cannot race the end of either.
  auto outcome =
      co_await (run_adb_for(adb, serial, std::move(args), limit) || watch_emulator(adb, player, serial));
  // Index 0 means that the command ended first. A failed AdbOutcome is a value and not an
  // exception, so a failing command also wins and cancels the watcher. Otherwise the watcher
  // returned first, which has cancelled the command.
  if (outcome.index() == 0) co_return std::move(std::get<0>(outcome));
  co_return failed(std::string(closed));
}

}  // namespace vt
