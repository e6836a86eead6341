// LockFileEx on a handle of the lock file: the lock belongs to the handle,
// so that two openings exclude each other within one process too. The file
// is shared for reading, writing and deleting, so that every waiter can open
// it while another holds the lock.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cerrno>
#include <system_error>

#include "platform/file_lock.h"

namespace lamina {
namespace {

// errno for a system error code, as the C library's file functions set it.
int errno_of(DWORD code) {
  const std::error_condition reason = std::system_category().default_error_condition(static_cast<int>(code));
  return reason.category() == std::generic_category() ? reason.value() : EIO;
}

// The first byte: a lock may lie beyond the end of the (empty) file.
constexpr DWORD LOCKED_BYTES = 1;

}  // namespace

void file_lock::release() {
  if (!held()) return;
  const HANDLE file = reinterpret_cast<HANDLE>(handle_);
  // Unlocked before it is closed: the system drops the lock of a closed
  // handle only when it gets round to it.
  OVERLAPPED whole{};
  UnlockFileEx(file, 0, LOCKED_BYTES, 0, &whole);
  CloseHandle(file);
  handle_ = NONE;
}

namespace detail {

lock_attempt try_lock_in_folder(const std::string& path) {
  constexpr DWORD SHARING = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // Opened for writing where it may be, else for reading, as a file another
  // user made.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, SHARING, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
    file = CreateFileA(path.c_str(), GENERIC_READ, SHARING, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return {{}, file_failure{file_step::creating, path, errno_of(GetLastError()), {}}};
  if (GetFileType(file) != FILE_TYPE_DISK) {
    CloseHandle(file);
    return {{}, file_failure{file_step::opening, path, 0, "not a regular file"}};
  }
  OVERLAPPED whole{};
  if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, LOCKED_BYTES, 0, &whole))
    return {file_lock(reinterpret_cast<std::intptr_t>(file)), std::nullopt};
  const DWORD error = GetLastError();
  CloseHandle(file);
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return {};  // another holds it
  return {{}, file_failure{file_step::opening, path, errno_of(error), {}}};
}

}  // namespace detail
}  // namespace lamina
