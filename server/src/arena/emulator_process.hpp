#pragma once
#include "arena/bluestacks_paths.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <string_view>

namespace vt {

// Whether tasklist.exe lists a process of the program's file name. A tasklist.exe that cannot
// be started (or hangs) counts as "running", the careful guess.
boost::asio::awaitable<bool> is_process_running(std::filesystem::path program);

// Whether `output` of tasklist.exe names `file_name`, both in ASCII lower case.
bool tasklist_names(std::string_view output, std::string_view file_name);

// Asks the player to close, then forces it; returns when it is gone or after about 15 seconds.
// The caller checks once more whether it still runs.
boost::asio::awaitable<void> close_player(const BlueStacksPaths& paths);

}  // namespace vt
