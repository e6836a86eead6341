// Writing files whole on Windows: temporary files that another process
// cannot remove while they are open, and renames through MoveFileEx.
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/atomic_write.h"
#include "platform/atomic_write_system.h"

namespace lamina {

namespace detail {

int create_temporary(const std::string& dir, std::string& path) {
  temporary_names names(dir);
  for (int attempt = 0; attempt < temporary_names::ATTEMPTS; ++attempt) {
    path = names.next();
    int fd = -1;
    _sopen_s(&fd, path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _SH_DENYNO, _S_IREAD | _S_IWRITE);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

std::FILE* open_descriptor(int fd) { return _fdopen(fd, "wb"); }

std::int64_t write_some(int fd, const unsigned char* bytes, std::size_t size) {
  const int chunk = size > (1u << 30) ? (1 << 30) : static_cast<int>(size);
  return _write(fd, bytes, static_cast<unsigned>(chunk));
}

int close_descriptor(int fd) { return _close(fd); }

// A file another process has open cannot be removed.
bool remove_if_stale(const std::string& path) { return std::remove(path.c_str()) == 0; }

// Windows has no unnamed files: the named temporary serves.
bool write_unnamed_file(const std::string&, const void*, std::size_t, bool, std::optional<file_failure>&) {
  return false;
}

}  // namespace detail

bool replace_file(const std::string& from, const std::string& to, bool replace) {
  if (MoveFileExA(from.c_str(), to.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0) != 0) return true;
  // errno, as the C library's file functions set it: the system's reason as
  // the standard library maps it (ERROR_ACCESS_DENIED is EACCES).
  const std::error_condition reason =
      std::system_category().default_error_condition(static_cast<int>(GetLastError()));
  errno = reason.category() == std::generic_category() ? reason.value() : EIO;
  return false;
}

}  // namespace lamina
