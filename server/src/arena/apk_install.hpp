#pragma once
#include "arena/adb_command.hpp"
#include "arena/arena_state.hpp"
#include "arena/bluestacks_paths.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/system/result.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace vt {

// Installs the client file on the device: through the emulator's shared folder when the device
// sees it, else (or when that install fails for another reason) with adb's own install.
// Gives the installer's printed text, or the user's message.
boost::asio::awaitable<AdbOutcome> install_apk(const BlueStacksPaths& paths, std::string serial,
                                               std::filesystem::path apk, ArenaState& arena);

// installed_apk_sha for the set-up's device.
boost::asio::awaitable<boost::system::result<std::optional<std::string>, ArenaFailure>> installed_game_sha(
    std::filesystem::path adb, std::string serial);

}  // namespace vt
