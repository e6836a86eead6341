// Writing files whole on POSIX systems: temporary files locked with flock
// while their writer lives, renames that need not replace, and on Linux
// unnamed files (O_TMPFILE) that a killed writer cannot leave behind.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/atomic_write.h"
#include "platform/atomic_write_system.h"
#include "platform/paths.h"

namespace lamina {

namespace detail {

int create_temporary(const std::string& dir, std::string& path) {
  temporary_names names(dir);
  for (int attempt = 0; attempt < temporary_names::ATTEMPTS; ++attempt) {
    path = names.next();
    // Mode 0666 less the umask, as fopen would create it.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      // Locked for as long as it is open, where the file system offers
      // locks (without them no sweep removes it). A sweep of another process
      // may have removed the name between its creation and the lock: then
      // the file is given up and another name taken.
      flock(fd, LOCK_EX);
      struct stat opened {};
      struct stat named {};
      if (fstat(fd, &opened) == 0 && (stat(path.c_str(), &named) != 0 || opened.st_ino != named.st_ino ||
                                      opened.st_dev != named.st_dev)) {
        close(fd);
        continue;
      }
    }
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

std::FILE* open_descriptor(int fd) { return fdopen(fd, "wb"); }

std::int64_t write_some(int fd, const unsigned char* bytes, std::size_t size) {
  // At most 1 MiB a call: given a larger piece at once, Linux fills the page
  // cache with folios of higher orders, which a virtual machine that hands
  // its free memory back to the host must prepare afresh (a 7 MB file in one
  // call took 2 to 15 ms there, in 1 MiB pieces 1.8 ms).
  constexpr std::size_t PIECE_BYTES = std::size_t{1} << 20;
  return write(fd, bytes, size < PIECE_BYTES ? size : PIECE_BYTES);
}

int close_descriptor(int fd) { return close(fd); }

bool remove_if_stale(const std::string& path) {
  // Only with its lock in hand: a living writer holds it.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  bool removed = false;
  struct stat opened {};
  struct stat named {};
  if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
      lstat(path.c_str(), &named) == 0 && opened.st_ino == named.st_ino && opened.st_dev == named.st_dev) {
    removed = unlink(path.c_str()) == 0;
  }
  close(fd);
  return removed;
}

#ifdef O_TMPFILE
bool write_unnamed_file(const std::string& path, const void* data, std::size_t size, bool replace,
                        std::optional<file_failure>& failure) {
  const std::string folder = path_folder(path);
  // Mode 0666 less the umask, as a named file gets.
  const int fd = open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) {
    // Kernels and file systems without unnamed files answer EISDIR or EOPNOTSUPP.
    if (errno == EISDIR || errno == EOPNOTSUPP || errno == EINVAL) return false;
    failure = file_failure{file_step::creating, path, errno, {}};
    return true;
  }
  errno = 0;
  if (!write_all(fd, data, size)) {
    failure = file_failure{file_step::writing, path, errno, {}};
    close(fd);
    return true;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  // By the descriptor itself where the kernel allows that (the file's
  // opener on recent Linux, or a process with CAP_DAC_READ_SEARCH): no walk
  // through /proc, whose lookup cost a sixth of the link. Elsewhere by its
  // /proc name.
  bool by_descriptor = true;
  const auto link_as = [&self, &by_descriptor, fd](const std::string& name) {
#ifdef AT_EMPTY_PATH
    if (by_descriptor) {
      if (linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
      if (errno != EPERM && errno != ENOENT && errno != EINVAL) return false;
      by_descriptor = false;
    }
#endif
    return linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
  };
  bool placed = link_as(path);
  if (!placed && errno == EEXIST && replace) {
    // The name is taken and is to be replaced, which a link never does: the
    // file gets a temporary name, locked as create_temporary's are so that no
    // sweep takes it, and is renamed over the old one. Its bytes are not
    // written again.
    flock(fd, LOCK_EX);
    temporary_names names(folder);
    for (int attempt = 0; attempt < temporary_names::ATTEMPTS; ++attempt) {
      const std::string temporary = names.next();
      if (link_as(temporary)) {
        placed = std::rename(temporary.c_str(), path.c_str()) == 0;
        if (!placed) {
          const int error = errno;
          unlink(temporary.c_str());
          errno = error;
        }
        break;
      }
      if (errno != EEXIST) break;
    }
  }
  if (!placed) {
    const int error = errno;
    close(fd);
    // No /proc to name the descriptor by: the named temporary serves.
    if (error == ENOENT) return false;
    failure = file_failure{file_step::renaming, path, error, {}};
    return true;
  }
  if (close(fd) != 0) {
    failure = file_failure{file_step::writing, path, errno, {}};
    unlink(path.c_str());
  }
  return true;
}
#else
// A system without unnamed files: the named temporary serves.
bool write_unnamed_file(const std::string&, const void*, std::size_t, bool, std::optional<file_failure>&) {
  return false;
}
#endif

}  // namespace detail

bool replace_file(const std::string& from, const std::string& to, bool replace) {
  if (replace) return std::rename(from.c_str(), to.c_str()) == 0;
#ifdef RENAME_NOREPLACE
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
#endif
  // A file system without that rename: a new link fails where a name is
  // taken, and the temporary name then goes.
  if (link(from.c_str(), to.c_str()) != 0) return false;
  unlink(from.c_str());
  return true;
}

}  // namespace lamina
