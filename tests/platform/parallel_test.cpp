#include "platform/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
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

// Does an exception thrown in any share, the caller's or a helper thread's,
// reach the caller once every share has ended, instead of ending the
// process? The other shares still run to their end.
TEST(ParallelFor, AnExceptionReachesTheCallerAfterTheOtherShares) {
  for (const int thrower : {0, 3}) {
    std::vector<std::atomic<int>> seen(4);
    EXPECT_THROW(parallel_for(0, 4, 4,
                              [&](int i) {
                                if (i == thrower) throw std::bad_alloc();
                                ++seen[static_cast<std::size_t>(i)];
                              }),
                 std::bad_alloc)
        << "thrown by share " << thrower;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)].load(), i == thrower ? 0 : 1);
  }
}

}  // namespace
}  // namespace lamina
