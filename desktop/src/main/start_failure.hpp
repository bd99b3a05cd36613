#pragma once
#include <string_view>

namespace vt {

// Ends a failed start-up: "Error: <text>" on standard error, the logs flushed, exit code 1.
// The program has no console of its own, so nothing else reports it.
[[noreturn]] void fail_start(std::string_view text);

}  // namespace vt
