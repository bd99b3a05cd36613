#pragma once
#include "relay/relay_state.hpp"
#include "stars/arena_failure.hpp"
#include "stars/arena_state.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/system/result.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace vt {

// How long the client download waits for the game server. The download client itself only
// bounds the connection, so a server that goes quiet is caught here.
struct ApkDownloadLimits {
  std::chrono::milliseconds head{60'000};   // for the reply's status and headers
  std::chrono::milliseconds piece{60'000};  // for each next piece of the body
};

// download_apk (stars/apk_download.hpp) with other limits, for tests that cannot wait a minute.
boost::asio::awaitable<boost::system::result<std::filesystem::path, ArenaFailure>> download_apk(
    ArenaState& arena, RelayState& relay, std::string expected_sha256, std::uint64_t size,
    ApkDownloadLimits limits);

}  // namespace vt
