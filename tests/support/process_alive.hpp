#pragma once
// Whether a process still runs, and bounded waits until it ends or is reaped.
#include "support/wait_until.hpp"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <string>

namespace vt::test {

// Whether the process runs: one that has exited but is not reaped yet (a zombie) does not.
inline bool process_alive(int pid) {
  if (::kill(pid, 0) != 0) return false;
  std::string text;
  try {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    text.assign(std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return false;  // reaped while we read
  }
  const auto end_of_name = text.rfind(')');
  if (end_of_name == std::string::npos || end_of_name + 2 >= text.size()) return false;
  const char state = text[end_of_name + 2];
  return state != 'Z' && state != 'X';
}

// Waits until the process no longer runs.
[[nodiscard]] inline bool process_ends(int pid) {
  return wait_until([pid] { return !process_alive(pid); });
}

// Waits until a child of ours has been reaped: not even a zombie of it is left.
[[nodiscard]] inline bool process_reaped(int pid) {
  return wait_until([pid] { return ::kill(pid, 0) != 0 && errno == ESRCH; });
}

}  // namespace vt::test
