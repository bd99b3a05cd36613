#pragma once
#include "arena/arena_failure.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/system/result.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace vt {

// What an adb command printed (standard output, then standard error), or the user's message.
// Its exit status is never looked at: adb's refusals are recognised in the text.
using AdbOutcome = boost::system::result<std::string, ArenaFailure>;

// The emulator's adb with `args`, killed at `limit`.
boost::asio::awaitable<AdbOutcome> run_adb(std::filesystem::path adb, std::vector<std::string> args,
                                           std::chrono::steady_clock::duration limit);

// run_adb with "-s <serial>" before the arguments.
boost::asio::awaitable<AdbOutcome> run_adb_for(std::filesystem::path adb, std::string serial,
                                               std::vector<std::string> args,
                                               std::chrono::steady_clock::duration limit);

// run_adb_for within 30 seconds.
boost::asio::awaitable<AdbOutcome> adb_on_device(std::filesystem::path adb, std::string serial,
                                                 std::vector<std::string> args);

// Like run_adb_for within 120 seconds, giving standard output only.
boost::asio::awaitable<AdbOutcome> adb_query(std::filesystem::path adb, std::string serial,
                                             std::vector<std::string> args);

// Whether `get-state` of the device says "device" within 10 seconds.
boost::asio::awaitable<bool> device_online(std::filesystem::path adb, std::string serial);

// run_adb_for while watching the emulator every 4 seconds: once the player no longer runs or
// the device is gone, the command is stopped and the user is told that BlueStacks was closed.
boost::asio::awaitable<AdbOutcome> run_adb_watched(std::filesystem::path adb, std::filesystem::path player,
                                                   std::string serial, std::vector<std::string> args,
                                                   std::chrono::steady_clock::duration limit);

}  // namespace vt
