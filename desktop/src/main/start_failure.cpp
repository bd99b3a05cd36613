/*
 * Prints the text by explicit length, since a string_view may lack a terminator, then exits.
 */
#include "start_failure.hpp"

#include "start/process_signals.hpp"

#include <cstdio>

namespace vt {

void fail_start(std::string_view text) {
  std::fprintf(stderr, "Error: %.*s\n", static_cast<int>(text.size()), text.data());
  exit_process(1);
}

}  // namespace vt
