// SIGBUS caught by a handler that jumps back to the innermost
// survive_mapping_faults of the faulting thread, if there is one.
#include <csetjmp>
#include <csignal>
#include <mutex>

#include "platform/mapping_faults.h"

namespace lamina {
namespace {

// The recovery point of this thread's survive_mapping_faults, if it is in
// one: the signal handler can be given nothing else.
thread_local sigjmp_buf* recovery = nullptr;

void on_mapping_fault(int signal) {
  if (recovery != nullptr) siglongjmp(*recovery, 1);
  // Not ours: the system's own handling, as if none were installed.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

bool survive_mapping_faults(const std::function<void()>& work) {
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction action = {};
    action.sa_handler = on_mapping_fault;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, nullptr);
  });
  sigjmp_buf here;
  sigjmp_buf* const outer = recovery;
  if (sigsetjmp(here, 1) != 0) {
    recovery = outer;
    return false;
  }
  recovery = &here;
  work();
  recovery = outer;
  return true;
}

}  // namespace lamina
