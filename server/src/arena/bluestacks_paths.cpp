/*
 * Finds the emulator's programs and data files from two registry values that reg.exe prints.
 * locate_bluestacks reads the values one after the other, builds the four paths from them and then
 * checks on the blocking pool that the two programs exist. The configuration file and the shared
 * folder are not checked, so a caller must still expect them to be absent. A registry value that
 * cannot be read is no failure by itself: the usual folder takes its place.
 */
#include "arena/bluestacks_paths.hpp"

#include "lib/base/utf8.hpp"
#include "lib/process/command_args.hpp"
#include "lib/process/hidden_command.hpp"
#include "lib/process/text_lines.hpp"
#include "lib/runtime/blocking.hpp"

#ifndef VANTORELLE_EMULATOR_SITE
#define VANTORELLE_EMULATOR_SITE "https://www.bluestacks.com"
#endif

namespace vt {
namespace {

namespace net = boost::asio;

constexpr std::string_view default_program_folder = "C:\\Program Files\\BlueStacks_nxt";
constexpr std::string_view default_data_folder = "C:\\ProgramData\\BlueStacks_nxt";

// The error_code overload makes a missing or unreachable path count as false, where the other
// overload could throw.
bool is_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

BlueStacksPaths paths_in(const std::optional<std::string>& program_folder,
                         const std::optional<std::string>& data_folder) {
  // Each folder falls back on its own, so a custom data folder still works with the default
  // program folder.
  const std::filesystem::path program(program_folder.value_or(std::string(default_program_folder)));
  const std::filesystem::path data(data_folder.value_or(std::string(default_data_folder)));
  BlueStacksPaths paths;
  paths.adb = program / "HD-Adb.exe";
  paths.player = program / "HD-Player.exe";
  paths.conf = data / "bluestacks.conf";
  paths.shared_folder = data / "Engine" / "UserData" / "SharedFolder";
  return paths;
}

using Located = boost::system::result<BlueStacksPaths, ArenaFailure>;

// gcc12-coroutine: braced results built outside the coroutines
Located not_installed() {
  return Located(boost::system::in_place_error,
                 ArenaFailure{std::string("BlueStacks 5 is not installed. Install it from ") +
                              VANTORELLE_EMULATOR_SITE + ", then press Play again."});
}

}  // namespace

std::optional<std::string> registry_value_from_output(std::string_view output, std::string_view name) {
  std::string_view rest = output;
  while (const auto line = next_line(rest)) {
    const std::string_view content = trim_unicode_space_start(*line);
    if (!content.starts_with(name)) continue;
    constexpr std::string_view type = "REG_SZ";
    const auto at = content.find(type);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view value = content.substr(at + type.size());
    // With no second type, find gives npos and substr keeps the rest of the line. Only the ends
    // are trimmed afterwards, so a path keeps its inner spaces: "InstallDir  REG_SZ  D:\My Apps"
    // gives "D:\My Apps".
    value = value.substr(0, value.find(type));
    value = trim_unicode_space(value);
    if (value.empty()) return std::nullopt;
    return std::string(value);
  }
  return std::nullopt;
}

net::awaitable<std::optional<std::string>> read_registry_value(std::string key, std::string name) {
  auto output = co_await run_hidden(hidden_command("reg.exe").args(command_args("query", key, "/v", name)),
                                    windows_tool_limit);
  if (!output) co_return std::nullopt;
  co_return registry_value_from_output(lossy_utf8(output->out), name);
}

net::awaitable<boost::system::result<BlueStacksPaths, ArenaFailure>> locate_bluestacks() {
  const auto program_folder =
      co_await read_registry_value(std::string(bluestacks_registry_key), "InstallDir");
  const auto data_folder =
      co_await read_registry_value(std::string(bluestacks_registry_key), "UserDefinedDir");
  BlueStacksPaths paths = paths_in(program_folder, data_folder);
  // The job takes copies of the two paths, since paths itself is still needed for the result.
  auto both_present = [adb = paths.adb, player = paths.player] { return is_file(adb) && is_file(player); };
  const bool installed = co_await run_blocking(std::move(both_present));
  if (!installed) co_return not_installed();
  co_return Located(boost::system::in_place_value, std::move(paths));
}

}  // namespace vt
