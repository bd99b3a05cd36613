#pragma once
#include "arena/arena_failure.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/system/result.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vt {

// Where the emulator lives.
struct BlueStacksPaths {
  std::filesystem::path adb;            // <program folder>/HD-Adb.exe
  std::filesystem::path player;         // <program folder>/HD-Player.exe
  std::filesystem::path conf;           // <data folder>/bluestacks.conf
  std::filesystem::path shared_folder;  // <data folder>/Engine/UserData/SharedFolder
};

// The emulator's registry key and its two folder values.
inline constexpr std::string_view bluestacks_registry_key = "HKLM\\SOFTWARE\\BlueStacks_nxt";

// reg.exe, tasklist.exe and taskkill.exe are given this long; one that hangs counts as one
// that could not be started.
inline constexpr std::chrono::seconds windows_tool_limit{30};

// The folders from the registry (or their usual places) with both emulator programs present;
// else the user's message that the emulator is not installed.
boost::asio::awaitable<boost::system::result<BlueStacksPaths, ArenaFailure>> locate_bluestacks();

// The text of a REG_SZ value through `reg.exe query`; nothing when reg.exe cannot run (or
// hangs), or the key, the value or its text is missing.
boost::asio::awaitable<std::optional<std::string>> read_registry_value(std::string key, std::string name);

// The value `name` in what `reg.exe query <key> /v <name>` printed: the first line that, past
// its leading blanks, begins with the name; its text between the first "REG_SZ" and the next
// one (or the line's end), trimmed; nothing when that is empty or the line has no REG_SZ.
std::optional<std::string> registry_value_from_output(std::string_view output, std::string_view name);

}  // namespace vt
