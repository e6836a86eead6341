// Running the parts of a loop side by side.
#pragma once

#include <system_error>
#include <thread>
#include <vector>

namespace lamina {

// Calls body(i) for every i from `first` to `last` - 1, the range cut into
// `threads` contiguous shares of which this thread runs one and as many more
// threads the others. Each i is handled once, so bodies that touch only
// their own i need no lock. When the system gives no more threads, this
// thread runs the shares left over.
template <typename Body>
void parallel_for(int first, int last, unsigned threads, const Body& body) {
  const int count = last > first ? last - first : 0;
  if (count == 0) return;
  const int wanted = threads > 1 ? static_cast<int>(threads) : 1;
  const int shares = wanted < count ? wanted : count;
  const auto run_share = [&](int share) {
    for (int i = first + count * share / shares; i < first + count * (share + 1) / shares; ++i) body(i);
  };
  if (shares <= 1) {
    run_share(0);
    return;
  }
  std::vector<std::thread> helpers;
  int started = 1;
  try {
    for (; started < shares; ++started) helpers.emplace_back(run_share, started);
  } catch (const std::system_error&) {
    for (int share = started; share < shares; ++share) run_share(share);
  }
  run_share(0);
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace lamina
