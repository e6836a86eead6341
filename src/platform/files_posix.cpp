// Reading files on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"

namespace lamina {

namespace {

// What a file that is not a regular one is, in words.
const char* kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe, not a regular file";
  if (S_ISSOCK(mode)) return "a socket, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a regular file";
  return "not a regular file";
}

}  // namespace

opened_file open_regular_file(const std::string& path) {
  opened_file opened;
  // The kind is asked first, and asked again of what opened: a file swapped
  // for a pipe in between opens without waiting (O_NONBLOCK) and is refused.
  struct stat info;
  const auto refuse_kind = [&](mode_t mode) {
    if (S_ISDIR(mode)) {
      opened.failure = file_failure{file_step::reading, path, EISDIR, {}};
    } else {
      opened.failure = file_failure{file_step::reading, path, 0, kind_of(mode)};
    }
  };
  if (stat(path.c_str(), &info) != 0) {
    opened.failure = file_failure{file_step::opening, path, errno, {}};
    return opened;
  }
  if (!S_ISREG(info.st_mode)) {
    refuse_kind(info.st_mode);
    return opened;
  }
  // O_NOCTTY keeps a terminal swapped in since the check from becoming the controlling terminal of
  // the process, and O_CLOEXEC keeps the descriptor out of programs started by exec.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    opened.failure = file_failure{file_step::opening, path, errno, {}};
    return opened;
  }
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    refuse_kind(info.st_mode);
    close(fd);
    return opened;
  }
  // O_NONBLOCK was wanted only for the opening. The flags are read back first because F_SETFL
  // replaces the whole set of status flags.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // On success the stream owns fd, and the fclose of file_closer closes both. On failure fd still
  // belongs to this function, and errno is stored before close can overwrite it.
  opened.file.reset(fdopen(fd, "rb"));
  if (!opened.file) {
    opened.failure = file_failure{file_step::opening, path, errno, {}};
    close(fd);
  }
  return opened;
}

bool seek_to(std::FILE* file, std::int64_t offset) {
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

std::int64_t file_length(std::FILE* file) {
  struct stat info;
  // The size comes from the descriptor's metadata, so the file position is not touched. Only for a
  // regular file is st_size taken as a length.
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return static_cast<std::int64_t>(info.st_size);
}

std::optional<file_stamp> stamp_of(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // Joins whole seconds and the nanoseconds within the second into one count: 2 s and 5 ns give
  // 2000000005.
  const auto ns = [](const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
  };
  return file_stamp{static_cast<std::int64_t>(info.st_size), ns(info.st_mtim), ns(info.st_ctim),
                    static_cast<std::uint64_t>(info.st_ino), static_cast<std::uint64_t>(info.st_dev)};
}

}  // namespace lamina
