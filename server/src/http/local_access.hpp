#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace vt {

// What the local host needs to recognise its own page.
struct LocalAccess {
  std::string session_token;  // the vt_local cookie's value; fixed for the process
  std::uint16_t port = 0;     // fixed for the process

  // Takes the one-time launch key when `key` equals it; at most one caller ever succeeds.
  bool take_launch_secret(std::string_view key);

  std::mutex launch_mutex_;
  std::optional<std::string> launch_secret_;  // guarded by launch_mutex_
};

}  // namespace vt
