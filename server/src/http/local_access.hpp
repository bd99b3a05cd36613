#pragma once
#include "lib/base/lock_marks.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vt {

// What the local host needs to recognise its own page.
class LocalAccess {
 public:
  std::string session_token;  // the vt_local cookie's value; fixed for the process
  std::uint16_t port = 0;     // fixed for the process

  // Sets the one-time launch key, before the page can present it.
  void set_launch_secret(std::string key) EXCLUDES(launch_mutex_);
  // Takes the one-time launch key when `key` equals it; at most one caller ever succeeds.
  bool take_launch_secret(std::string_view key) EXCLUDES(launch_mutex_);

 private:
  Mutex launch_mutex_;
  std::optional<std::string> launch_secret_ GUARDED_BY(launch_mutex_);
};

}  // namespace vt
