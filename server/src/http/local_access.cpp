/*
 * Holds a launch key under a mutex; a successful take clears it, so later takes fail until another
 * key is set.
 */
#include "http/local_access.hpp"

#include "lib/base/random.hpp"

namespace vt {

void LocalAccess::set_launch_secret(std::string key) {
  LockGuard lock(launch_mutex_);
  launch_secret_ = std::move(key);
}

bool LocalAccess::take_launch_secret(std::string_view key) {
  LockGuard lock(launch_mutex_);
  if (!launch_secret_ || !constant_time_equal(*launch_secret_, key)) return false;
  launch_secret_.reset();
  return true;
}

}  // namespace vt
