#pragma once
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace vt::fuzz {

// A property the target asserts; a failure aborts so that libFuzzer keeps the input.
inline void check(bool holds, std::string_view what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz property failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

inline std::string_view as_text(const unsigned char* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace vt::fuzz
