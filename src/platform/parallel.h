// Running the parts of a loop side by side.
#pragma once

#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace lamina {

// Calls body(i) for every i from `first` to `last` - 1, the range cut into
// `threads` contiguous shares of which this thread runs one and as many more
// threads the others. Each i is handled once, so bodies that touch only
// their own i need no lock. When the system gives no more threads, this
// thread runs the shares left over.
//
// A body that throws (out of memory, say) ends its own share; the other
// shares run to their end, and once every thread has joined the first
// exception is thrown again here, so that none escapes a thread (which would
// end the process).
template <typename Body>
void parallel_for(int first, int last, unsigned threads, const Body& body) {
  const int count = last > first ? last - first : 0;
  if (count == 0) return;
  const int wanted = threads > 1 ? static_cast<int>(threads) : 1;
  const int shares = wanted < count ? wanted : count;
  std::mutex failure_mutex;
  std::exception_ptr failure;
  const auto run_share = [&](int share) noexcept {
    try {
      for (int i = first + count * share / shares; i < first + count * (share + 1) / shares; ++i) body(i);
    } catch (...) {
      const std::lock_guard<std::mutex> lock(failure_mutex);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::thread> helpers;
  int started = 1;
  if (shares > 1) {
    try {
      helpers.reserve(static_cast<std::size_t>(shares - 1));
      for (; started < shares; ++started) helpers.emplace_back(run_share, started);
    } catch (const std::exception&) {  // no more threads, or no memory for them
    }
  }
  for (int share = started; share < shares; ++share) run_share(share);
  run_share(0);
  for (std::thread& helper : helpers) helper.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace lamina
