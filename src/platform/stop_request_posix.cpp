// Requests to stop on POSIX systems: SIGINT and SIGTERM. There is no
// console event to finish.
#include <csignal>

#include "platform/stop_request.h"

namespace lamina {
namespace detail {

void register_stop_handlers(void (*on_signal)(int), int (*)(unsigned long)) {
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
}

int finish_console_event(unsigned long) { return 1; }

}  // namespace detail
}  // namespace lamina
