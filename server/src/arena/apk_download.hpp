#pragma once
#include "arena/arena_failure.hpp"
#include "arena/arena_state.hpp"
#include "relay/relay_state.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/system/result.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vt {

// The verified arena client package in the data folder's `stars` folder: reused when it is
// already there, else downloaded (resumed from its `.part` file) and checked against
// `expected_sha256` (64 lower-case hexadecimal digits). Fails with the user's message.
boost::asio::awaitable<boost::system::result<std::filesystem::path, ArenaFailure>> download_apk(
    ArenaState& arena, RelayState& relay, std::string expected_sha256, std::uint64_t size);

// The file's SHA-256 as 64 lower-case hexadecimal digits, hashed on the blocking pool; nothing
// when the file cannot be opened or read.
boost::asio::awaitable<std::optional<std::string>> file_sha256(std::filesystem::path path);

}  // namespace vt
