#pragma once
#include "arena/adb_command.hpp"
#include "arena/bluestacks_paths.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/system/result.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vt {

// The arena game's Android package name.
inline constexpr std::string_view arena_package = "com.qrv.v53";

// The next line of `rest`, trimmed of white space; `rest` moves past it.
std::optional<std::string_view> next_trimmed_line(std::string_view& rest);

// The serial of the next line of `adb devices` output in `rest` (past its header) whose state
// after the first tab is "device"; lines without a tab and devices in other states are passed.
std::optional<std::string> next_ready_device(std::string_view& rest);

// Every ready serial of `adb devices` output, in the order printed.
std::vector<std::string> ready_devices(std::string_view devices_output);

// Whether the output of "getprop sys.boot_completed; getprop ro.build.version.release" says
// the device has booted ("1") an Android of release 9 or later.
bool booted_with_supported_release(std::string_view getprop_output);

// The first listed device that has booted Android 9 or later; nothing when none has (a command
// that fails counts as empty output).
boost::asio::awaitable<std::optional<std::string>> find_booted_device(std::filesystem::path adb);

// `adb connect 127.0.0.1:<port>` for every instance of the configuration file, one after the
// other; the outcomes do not matter.
boost::asio::awaitable<void> connect_adb_ports(const BlueStacksPaths& paths);

// The package file's path in `pm path` output: the rest of the first trimmed line that begins
// with "package:"; nothing when there is no such line (the package is not installed).
std::optional<std::string> package_path_from_output(std::string_view output);

// Whether the device path may become part of a device shell command: it begins with "/" and
// holds nothing but A-Z a-z 0-9 / . _ ~ = + , @ : -
bool is_plain_device_path(std::string_view path);

// The first word of `sha256sum` output in ASCII lower case when it is 64 characters long;
// else the empty text.
std::string sha256_from_output(std::string_view output);

// The installed arena client's SHA-256: nothing when it is not installed, the empty text when
// it is installed but its hash is unknown (the empty text never equals a real hash), or the
// user's message when adb failed.
boost::asio::awaitable<boost::system::result<std::optional<std::string>, ArenaFailure>> installed_apk_sha(
    std::filesystem::path adb, std::string serial);

}  // namespace vt
