#pragma once
#include <algorithm>
#include <chrono>

namespace vt {

// The wait after the next failed attempt: it doubles up to 20 s, but a longer wait that an
// outcome set (30 s after too many attempts, 60 s after a refusal) is never lowered.
constexpr std::chrono::seconds next_backoff(std::chrono::seconds current) {
  return std::max(current, std::min(current * 2, std::chrono::seconds(20)));
}

}  // namespace vt
