#include "platform/parallel.h"

#include <gtest/gtest.h>

#include <vector>

namespace lamina {
namespace {

// Is every index of the range handled exactly once, whatever the number of
// threads, also with more threads than indices and with an empty range?
TEST(ParallelFor, HandlesEachIndexOnce) {
  const struct {
    int first, last;
    unsigned threads;
  } cases[] = {{0, 64, 1}, {0, 64, 2}, {96, 352, 3}, {5, 7, 8}, {3, 3, 4}, {0, 1, 0}};
  for (const auto& c : cases) {
    std::vector<int> seen(400, 0);
    parallel_for(c.first, c.last, c.threads, [&seen](int i) { ++seen[static_cast<std::size_t>(i)]; });
    for (int i = 0; i < 400; ++i) {
      ASSERT_EQ(seen[static_cast<std::size_t>(i)], i >= c.first && i < c.last ? 1 : 0)
          << "index " << i << " of [" << c.first << ", " << c.last << ") on " << c.threads;
    }
  }
}

}  // namespace
}  // namespace lamina
