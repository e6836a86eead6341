// What differs between the platforms the tool builds on: positioning within
// files larger than 2 GiB, creating and renaming files, telling a terminal,
// and requests to stop from outside. Path rules are in paths.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace lamina {

// Closes a C file when it goes out of scope.
struct file_closer {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using file_handle = std::unique_ptr<std::FILE, file_closer>;

bool host_is_little_endian();

// Moves the file position to byte `offset` from the start; false on failure.
bool seek_to(std::FILE* file, std::int64_t offset);

// Length of an open file in bytes, or -1 when it cannot be told (a
// directory, a pipe). Leaves the file position where it was.
std::int64_t file_length(std::FILE* file);

// Creates a new, empty file with a short unique name (".lamina-" and six
// letters or digits) in the folder `dir` (a prefix such as "out/", or empty
// for the current folder) and opens it for writing in binary mode. The file
// gets the permissions that creating any file there would give. Returns
// nullptr when no file can be created; sets `path` otherwise.
std::FILE* create_temporary_file(const std::string& dir, std::string& path);

// Renames `from` to `to`, replacing a file of that name. False on failure,
// such as `to` being a folder.
bool replace_file(const std::string& from, const std::string& to);

enum class file_write_step { none, creating, writing, renaming };

struct file_write_result {
  file_write_step failed = file_write_step::none;  // the step that failed
  int system_error = 0;                            // its errno, where it set one
  bool ok() const { return failed == file_write_step::none; }
};

// The system's words for `error` (an errno value), or `unknown` when the
// failing step set none (0), so that a failure line always names a reason.
std::string system_reason(int error, const char* unknown = "reason unknown");

// Writes `size` bytes to `path` under a temporary name beside it, renamed
// into place when complete, so that no final name ever holds a partial file
// and a failure leaves no file behind.
file_write_result write_file_atomically(const std::string& path, const void* data, std::size_t size);

// The current time in UTC as YYYY-MM-DDThh:mm:ss.
std::string utc_timestamp();

bool is_terminal(std::FILE* stream);

// The folder of the running executable as the system reports it, with
// symbolic links resolved and its last separator; empty when the system does
// not tell.
std::string executable_folder();

// The folder of the running program, with its last separator: the folder
// part of `argv0` when it names one, else (the program was found through
// PATH) executable_folder(). Empty when neither tells.
std::string program_folder(const std::string& argv0);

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
