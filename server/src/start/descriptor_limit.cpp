/*
 * Lifts the process's soft open-file limit to the hard one, unless the limits cannot be read or
 * already match.
 */
#include "start/descriptor_limit.hpp"

#include "lib/log/log.hpp"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace vt {

void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  // Kept because the field is overwritten next, and the warning reports the limit still in force.
  const rlim_t soft = limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
    log::warn(log::server, "could not raise the open-file limit",
              {{"error", std::string(std::strerror(errno))}, {"limit", std::to_string(soft)}});
}

}  // namespace vt
