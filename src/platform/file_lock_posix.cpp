// flock on a descriptor of the lock file: a lock per open file description,
// so that two openings exclude each other within one process too. On Linux
// a network file system (NFS) passes it on as a lock of the whole file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_lock.h"

namespace lamina {

void file_lock::release() {
  if (!held()) return;
  // Closing the only descriptor of its opening drops the lock.
  close(static_cast<int>(handle_));
  handle_ = NONE;
}

namespace detail {

lock_attempt try_lock_in_folder(const std::string& path) {
  // Opened for writing where it may be (a network file system locks only
  // such openings), else for reading, as a file another user made. Never
  // through a link, and without waiting on a pipe that stands there.
  constexpr int FLAGS = O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  int fd = open(path.c_str(), O_RDWR | FLAGS, 0666);
  if (fd < 0 && errno == EACCES) fd = open(path.c_str(), O_RDONLY | FLAGS, 0666);
  if (fd < 0) return {{}, file_failure{file_step::creating, path, errno, {}}};
  struct stat opened {};
  if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    const int error = errno;
    close(fd);
    return {{},
            file_failure{file_step::opening, path, S_ISREG(opened.st_mode) ? error : 0,
                         S_ISREG(opened.st_mode) ? "" : "not a regular file"}};
  }
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return {file_lock(fd), std::nullopt};
  const int error = errno;
  close(fd);
  if (error == EWOULDBLOCK || error == EINTR) return {};  // another holds it
  return {{}, file_failure{file_step::opening, path, error, {}}};
}

}  // namespace detail
}  // namespace lamina
