#pragma once
#include <string>

namespace vt {

// A failed arena operation: a sentence the user sees as it is.
struct ArenaFailure {
  std::string text;
};

}  // namespace vt
