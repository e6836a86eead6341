// What differs between the platforms the tool builds on: positioning within
// files larger than 2 GiB, creating and renaming files, telling a terminal,
// and requests to stop from outside. Path rules are in paths.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "platform/file_failure.h"

namespace lamina {

// Closes a C file when it goes out of scope.
struct file_closer {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using file_handle = std::unique_ptr<std::FILE, file_closer>;

bool host_is_little_endian();

// Opens `path` for reading in binary mode only when it is a regular file
// (links followed): a pipe, a device or a socket could keep a reader waiting
// for ever, so nothing else is opened. A folder fails like a file that cannot
// be read (EISDIR; on Windows, which opens no folder, like one that cannot be
// opened, EACCES); another kind fails at reading with its kind named, such as
// "a named pipe, not a regular file".
struct opened_file {
  file_handle file;                     // null on failure
  std::optional<file_failure> failure;  // why, when it did not open
};
opened_file open_regular_file(const std::string& path);

// Moves the file position to byte `offset` from the start; false on failure.
bool seek_to(std::FILE* file, std::int64_t offset);

// Length of an open file in bytes, or -1 when it cannot be told (a
// directory, a pipe). Leaves the file position where it was.
std::int64_t file_length(std::FILE* file);

// What tells one state of a file from another without reading it: its
// size, the times of its last change of content and of status (which no
// user can set back), its inode and device (0 where the system has none).
struct file_stamp {
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  std::uint64_t inode = 0;
  std::uint64_t device = 0;
  bool operator==(const file_stamp& other) const {
    return size == other.size && modified_ns == other.modified_ns && changed_ns == other.changed_ns &&
           inode == other.inode && device == other.device;
  }
};

// The stamp of the file at `path` (links followed), or nothing when it is
// not a regular file that can be looked at. Any write to a file changes its
// stamp, so that an unchanged stamp shows unchanged bytes: its change time
// to the nanosecond, which only the system sets. Windows keeps no change
// time (its st_ctime is the time of creation) and its times in whole
// seconds, so that a file changed within the second of its stamp keeps it:
// there, no file has a stamp.
std::optional<file_stamp> stamp_of(const std::string& path);

// Creates a new, empty file with a short unique name (".lamina-" and six
// letters or digits) in the folder `dir` (a prefix such as "out/", or empty
// for the current folder) and opens it for writing in binary mode. The file
// gets the permissions that creating any file there would give. While it is
// open the file is locked, so that remove_stale_temporaries() in another
// process leaves it alone. Returns nullptr when no file can be created;
// sets `path` otherwise.
std::FILE* create_temporary_file(const std::string& dir, std::string& path);

// Removes from the folder `dir` (a prefix, as above) the temporary files
// that processes which ended before renaming them left behind (a run that
// was killed): those that no living process holds open and locked. Returns
// how many it removed.
int remove_stale_temporaries(const std::string& dir);

// Renames `from` to `to`, replacing a file of that name, or with `replace`
// false failing with EEXIST where any name `to` is taken. False on failure,
// such as `to` being a folder.
bool replace_file(const std::string& from, const std::string& to, bool replace = true);

// Writes `size` bytes to `path` under a temporary name beside it, renamed
// into place when complete, so that no final name ever holds a partial file
// and a failure leaves no file behind. With `replace` false, a name already
// taken is left as it is and the rename fails with EEXIST. Nothing when it
// is in place, else the step that failed (creating the temporary file,
// writing it, renaming it).
std::optional<file_failure> write_file_atomically(const std::string& path, const void* data, std::size_t size,
                                                  bool replace = true);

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
