#include "platform/stop_request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>

namespace lamina {
namespace {

std::atomic<bool> stop_requested{false};

// Does each signal that asks a program to stop set the flag, and leave the
// process running?
TEST(StopRequest, SignalsSetTheFlag) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows sends console events, which need a console and, under Wine, reach a program only "
                  "as Wine's SIGINT: make windows-test checks Ctrl-C on lamina-batch.exe that way";
#else
  set_on_stop_request<stop_requested>();
  for (const int signal : {SIGINT, SIGTERM}) {
    stop_requested.store(false);
    std::raise(signal);
    EXPECT_TRUE(stop_requested.load()) << signal;
  }
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
#endif
}

}  // namespace
}  // namespace lamina
