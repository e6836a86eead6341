// Requests to stop on Windows: the console's events, Ctrl-C, Ctrl-Break and
// the closing of its window among them.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/stop_request.h"

namespace lamina {
namespace detail {

void register_stop_handlers(void (*)(int), int (*on_console_event)(unsigned long)) {
  // A process started in a new process group (CREATE_NEW_PROCESS_GROUP)
  // begins with Ctrl-C ignored: take it back.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

int finish_console_event(unsigned long event) {
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
    Sleep(INFINITE);
  return TRUE;
}

}  // namespace detail
}  // namespace lamina
