// Reading files on Windows, through the C library's 64-bit calls.
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>

#include "platform/files.h"

namespace lamina {

opened_file open_regular_file(const std::string& path) {
  opened_file opened;
  struct _stat64 info;
  // Cleared so that a failure reports the errno of this call, not one left by an earlier call; 0
  // then means that the call set none.
  errno = 0;
  if (_stat64(path.c_str(), &info) != 0) {
    opened.failure = file_failure{file_step::opening, path, errno, {}};
  } else if ((info.st_mode & _S_IFDIR) != 0) {
    opened.failure = file_failure{file_step::opening, path, EACCES, {}};
  } else if ((info.st_mode & _S_IFREG) == 0) {
    opened.failure = file_failure{file_step::reading, path, 0, "a device, not a regular file"};
  } else {
    errno = 0;
    opened.file.reset(std::fopen(path.c_str(), "rb"));
    if (!opened.file) opened.failure = file_failure{file_step::opening, path, errno, {}};
  }
  return opened;
}

bool seek_to(std::FILE* file, std::int64_t offset) { return _fseeki64(file, offset, SEEK_SET) == 0; }

std::int64_t file_length(std::FILE* file) {
  struct _stat64 info;
  if (_fstat64(_fileno(file), &info) != 0 || (info.st_mode & _S_IFREG) == 0) return -1;
  return static_cast<std::int64_t>(info.st_size);
}

std::optional<file_stamp> stamp_of(const std::string& path) {
  (void)path;
  // Two empty optionals compare equal, so a caller must check that a stamp is present before it
  // takes equal results as a sign of an unchanged file.
  return std::nullopt;
}

}  // namespace lamina
