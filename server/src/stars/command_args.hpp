#pragma once
#include <string>
#include <utility>
#include <vector>

namespace vt {

// Command arguments, one item each. Built here rather than from a braced list inside a
// coroutine, which g++ 12 miscompiles ("array used as initializer").
template <typename... Items>
std::vector<std::string> command_args(Items&&... items) {
  std::vector<std::string> args;
  args.reserve(sizeof...(Items));
  (args.emplace_back(std::forward<Items>(items)), ...);
  return args;
}

}  // namespace vt
