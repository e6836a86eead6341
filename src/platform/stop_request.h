// Requests from outside that the program stop: signals on POSIX systems,
// console events on Windows. The handlers are registered by
// stop_request_posix.cpp or stop_request_win32.cpp.
#pragma once

#include <atomic>

namespace lamina {

namespace detail {

// Registers the handlers of a stop flag: `on_signal` for SIGINT and SIGTERM
// on POSIX systems, `on_console_event` for the console's events on Windows.
void register_stop_handlers(void (*on_signal)(int), int (*on_console_event)(unsigned long));

// What a console event handler returns once the flag is set. When the
// console is closing (or the user logs off, or the system shuts down),
// Windows ends the process as soon as the handler returns: this waits
// instead, so that the program finishes its work and ends itself, unless
// the system's grace period ends it first.
int finish_console_event(unsigned long event);

}  // namespace detail

// Sets `Flag` whenever the program is asked from outside to stop: SIGINT
// or SIGTERM on POSIX systems; Ctrl-C, Ctrl-Break or the closing of its
// console window on Windows. The system calls a handler with nothing of the
// program's, so the flag (which must have static storage) is a template
// argument: the handlers are made for it and keep no state of their own.
template <std::atomic<bool>& Flag>
void set_on_stop_request() {
  static_assert(std::atomic<bool>::is_always_lock_free, "a handler may only touch a lock-free atomic");
  detail::register_stop_handlers([](int) { Flag.store(true); },
                                 [](unsigned long event) {
                                   Flag.store(true);
                                   return detail::finish_console_event(event);
                                 });
}

}  // namespace lamina
