#include "relay/backoff.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vt {
namespace {

using std::chrono::seconds;

std::vector<long> waits_from(seconds start, int count) {
  std::vector<long> waits;
  for (seconds wait = start; count-- > 0; wait = next_backoff(wait)) waits.push_back(wait.count());
  return waits;
}

TEST(Backoff, Sequences) {
  // Unreachable from the start; a lost connection (2 s) then failures; 429 and refusals stay.
  EXPECT_EQ(waits_from(seconds(1), 8), (std::vector<long>{1, 2, 4, 8, 16, 20, 20, 20}));
  EXPECT_EQ(waits_from(seconds(2), 3), (std::vector<long>{2, 4, 8}));
  EXPECT_EQ(waits_from(seconds(30), 3), (std::vector<long>{30, 30, 30}));
  EXPECT_EQ(waits_from(seconds(60), 2), (std::vector<long>{60, 60}));
}

}  // namespace
}  // namespace vt
