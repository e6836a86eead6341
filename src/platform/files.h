// Reading files as the platforms differ in it: opening only regular files,
// positioning within files larger than 2 GiB, their length, and the stamp
// that tells one state of a file from another. Writing files whole is in
// atomic_write.h, path rules are in paths.h. Defined in files_posix.cpp and
// files_win32.cpp.
#pragma once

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

}  // namespace lamina
