/*
 * Tells whether a program runs, and closes the emulator's player, through the Windows tools
 * tasklist.exe and taskkill.exe. close_player first asks, then looks once a second, and uses force
 * only if the player has not been seen to go. Processes are matched by file name alone, so a
 * program of the same name in another folder counts too.
 */
#include "arena/emulator_process.hpp"

#include "lib/base/text.hpp"
#include "lib/base/utf8.hpp"
#include "lib/process/command_args.hpp"
#include "lib/process/hidden_command.hpp"
#include "lib/runtime/program_clock.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vt {
namespace {

namespace net = boost::asio;

// The file name of the program, when it has one that is valid text.
std::optional<std::string> program_file_name(const std::filesystem::path& program) {
  std::string name = program.filename().string();
  if (name.empty() || !is_valid_utf8(name)) return std::nullopt;
  return name;
}

net::awaitable<void> pause(ProgramClock::duration length) {
  ProgramTimer timer(co_await net::this_coro::executor, length);
  co_await timer.async_wait(net::use_awaitable);
}

// Pauses before each look, and the number limits the looks: time spent in tasklist.exe comes on
// top of the seconds.
net::awaitable<bool> gone_within(const std::filesystem::path& player, int seconds) {
  for (int i = 0; i < seconds; ++i) {
    co_await pause(std::chrono::seconds(1));
    const bool running = co_await is_process_running(player);
    if (!running) co_return true;
  }
  co_return false;
}

}  // namespace

bool tasklist_names(std::string_view output, std::string_view file_name) {
  return lower_ascii(output).find(lower_ascii(file_name)) != std::string::npos;
}

net::awaitable<bool> is_process_running(std::filesystem::path program) {
  const auto name = program_file_name(program);
  if (!name) co_return false;
  const auto output = co_await run_hidden(
      hidden_command("tasklist.exe").args(command_args("/FI", "IMAGENAME eq " + *name, "/NH")),
      windows_tool_limit);
  // Through gone_within, this answer makes close_player go on to the forced close instead of
  // assuming that the player has gone.
  if (!output) co_return true;
  co_return tasklist_names(lossy_utf8(output->out), *name);
}

net::awaitable<void> close_player(const BlueStacksPaths& paths) {
  const auto name = program_file_name(paths.player);
  if (!name) co_return;
  co_await run_hidden(hidden_command("taskkill.exe").args(command_args("/IM", *name)), windows_tool_limit);
  const bool closed = co_await gone_within(paths.player, 5);
  if (closed) co_return;
  co_await run_hidden(hidden_command("taskkill.exe").args(command_args("/IM", *name, "/F")),
                      windows_tool_limit);
  co_await gone_within(paths.player, 10);
}

}  // namespace vt
