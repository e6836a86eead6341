// An exclusive lock of the operating system on a file, for work that one
// holder at a time may do, across processes (and machines, where a network
// file system passes locks on) and across the threads of one process: each
// holder opens the file itself, and the lock belongs to that opening (POSIX:
// flock on the descriptor, which is per open file description, so two
// openings in one process exclude each other as fcntl's record locks would
// not; Windows: LockFileEx on the handle). The system drops the lock when
// its holder ends however it ends, so a killed run leaves none behind.
//
// The lock file is only ever created, empty, and never replaced or
// removed: a file put in place by rename would be a new file, and a holder
// of the old one would exclude no one. Keep it where nothing renames.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/file_failure.h"

namespace lamina {

struct lock_attempt;

namespace detail {

// try_lock_file() once the file's folder stands: the platform's part
// (file_lock_posix.cpp, file_lock_win32.cpp).
lock_attempt try_lock_in_folder(const std::string& path);

}  // namespace detail

// A lock held, or none; dropped when it goes out of scope.
class file_lock {
 public:
  file_lock() = default;  // holds nothing
  file_lock(file_lock&& other) noexcept : handle_(other.handle_) { other.handle_ = NONE; }
  file_lock& operator=(file_lock&& other) noexcept;
  file_lock(const file_lock&) = delete;
  file_lock& operator=(const file_lock&) = delete;
  ~file_lock() { release(); }

  bool held() const { return handle_ != NONE; }
  // Drops the lock, if held, and closes the file.
  void release();

 private:
  friend lock_attempt detail::try_lock_in_folder(const std::string& path);
  static constexpr std::intptr_t NONE = -1;
  explicit file_lock(std::intptr_t handle) : handle_(handle) {}
  // The open file: a descriptor on POSIX systems, a HANDLE on Windows.
  std::intptr_t handle_ = NONE;
};

struct lock_attempt {
  file_lock lock;                       // held when it was taken
  std::optional<file_failure> failure;  // why the file could not be made, opened or locked
};

// Takes the lock of the file at `path`, creating the file (empty, and its
// folders) where none stands, without waiting: nothing held and no failure
// when another holds it. Only a regular file serves (a pipe could keep an
// opener waiting).
lock_attempt try_lock_file(const std::string& path);

// The same, waiting while another holds it (trying again every few
// milliseconds), until it is taken, it fails, or `stop` (which may be null)
// is raised: then nothing is held and there is no failure.
lock_attempt lock_file(const std::string& path, const std::atomic<bool>* stop);

}  // namespace lamina
