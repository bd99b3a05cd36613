#pragma once
#include <string>
#include <utility>
#include <vector>

namespace vt {

// Command arguments, one item each.
// gcc12-coroutine: built here, not from a braced list in a coroutine
template <typename... Items>
std::vector<std::string> command_args(Items&&... items) {
  std::vector<std::string> args;
  args.reserve(sizeof...(Items));
  (args.emplace_back(std::forward<Items>(items)), ...);
  return args;
}

}  // namespace vt
