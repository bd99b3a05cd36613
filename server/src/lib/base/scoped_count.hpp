#pragma once
#include <atomic>
#include <cstddef>

namespace vt {

// Counts one more in `count` for as long as it lives: how many tasks of a kind run, or wait,
// for the seams that let tests watch them end.
class ScopedCount {
 public:
  explicit ScopedCount(std::atomic<std::size_t>& count) : count_(count) { ++count_; }
  ScopedCount(const ScopedCount&) = delete;
  ScopedCount& operator=(const ScopedCount&) = delete;
  ~ScopedCount() { --count_; }

 private:
  std::atomic<std::size_t>& count_;
};

}  // namespace vt
