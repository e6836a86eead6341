#include "platform/platform.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/paths.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <sys/types.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace lamina {

bool host_is_little_endian() {
  const std::uint16_t probe = 1;
  unsigned char first = 0;
  std::memcpy(&first, &probe, 1);
  return first == 1;
}

namespace {

#ifndef _WIN32
// What a file that is not a regular one is, in words.
const char* kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a named pipe, not a regular file";
  if (S_ISSOCK(mode)) return "a socket, not a regular file";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device, not a regular file";
  return "not a regular file";
}
#endif

}  // namespace

opened_file open_regular_file(const std::string& path) {
  opened_file opened;
#ifdef _WIN32
  struct _stat64 info;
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
#else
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
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  opened.file.reset(fdopen(fd, "rb"));
  if (!opened.file) {
    opened.failure = file_failure{file_step::opening, path, errno, {}};
    close(fd);
  }
#endif
  return opened;
}

bool seek_to(std::FILE* file, std::int64_t offset) {
#ifdef _WIN32
  return _fseeki64(file, offset, SEEK_SET) == 0;
#else
  return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

std::int64_t file_length(std::FILE* file) {
#ifdef _WIN32
  struct _stat64 info;
  if (_fstat64(_fileno(file), &info) != 0 || (info.st_mode & _S_IFREG) == 0) return -1;
#else
  struct stat info;
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
#endif
  return static_cast<std::int64_t>(info.st_size);
}

std::optional<file_stamp> stamp_of(const std::string& path) {
#ifdef _WIN32
  (void)path;
  return std::nullopt;
#else
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const auto ns = [](const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
  };
  return file_stamp{static_cast<std::int64_t>(info.st_size), ns(info.st_mtim), ns(info.st_ctim),
                    static_cast<std::uint64_t>(info.st_ino), static_cast<std::uint64_t>(info.st_dev)};
#endif
}

namespace {

// Creates the temporary file of create_temporary_file and opens it for
// writing: a descriptor, or -1 with errno set.
// Temporary names in one folder: ".lamina-" and six letters or digits. A
// name only needs to be unlikely to be taken (the file is created
// exclusively, and a taken name is tried again): the clock and the thread
// mixed together serve, at a fraction of the cost of a system random device.
class temporary_names {
 public:
  explicit temporary_names(std::string dir)
      : dir_(std::move(dir)),
        seed_(static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
              static_cast<std::uint64_t>(std::hash<std::thread::id>()(std::this_thread::get_id()))) {}

  std::string next() {
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string path = dir_ + ".lamina-";
    for (int i = 0; i < 6; ++i) {
      seed_ = seed_ * 6364136223846793005u + 1442695040888963407u;
      path += letters[(seed_ >> 33) % (sizeof letters - 1)];
    }
    return path;
  }

  // How many names to try before giving up.
  static constexpr int ATTEMPTS = 100;

 private:
  std::string dir_;
  std::uint64_t seed_;
};

int create_temporary(const std::string& dir, std::string& path) {
  temporary_names names(dir);
  for (int attempt = 0; attempt < temporary_names::ATTEMPTS; ++attempt) {
    path = names.next();
#ifdef _WIN32
    int fd = -1;
    _sopen_s(&fd, path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _SH_DENYNO, _S_IREAD | _S_IWRITE);
#else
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
#endif
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Writes all `size` bytes to the descriptor; false on failure, errno set.
bool write_all(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
#ifdef _WIN32
    const int chunk = size > (1u << 30) ? (1 << 30) : static_cast<int>(size);
    const int written = _write(fd, bytes, static_cast<unsigned>(chunk));
#else
    const ssize_t written = write(fd, bytes, size);
#endif
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

int close_descriptor(int fd) {
#ifdef _WIN32
  return _close(fd);
#else
  return close(fd);
#endif
}

}  // namespace

std::FILE* create_temporary_file(const std::string& dir, std::string& path) {
  const int fd = create_temporary(dir, path);
  if (fd < 0) return nullptr;
#ifdef _WIN32
  std::FILE* file = _fdopen(fd, "wb");
#else
  std::FILE* file = fdopen(fd, "wb");
#endif
  if (file == nullptr) {
    close_descriptor(fd);
    std::remove(path.c_str());
  }
  return file;
}

namespace {

// Whether `name` is one create_temporary_file gives: ".lamina-" and six
// letters or digits.
bool is_temporary_name(const std::string& name) {
  const std::string prefix = ".lamina-";
  if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) return false;
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace

int remove_stale_temporaries(const std::string& dir) {
  std::error_code code;
  int removed = 0;
  for (std::filesystem::directory_iterator entry(dir.empty() ? "." : dir, code), end; !code && entry != end;
       entry.increment(code)) {
    const std::string name = entry->path().filename().string();
    if (!is_temporary_name(name)) continue;
    const std::string path = dir + name;
#ifdef _WIN32
    // A file another process has open cannot be removed.
    removed += std::remove(path.c_str()) == 0;
#else
    // Only with its lock in hand: a living writer holds it.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {};
    struct stat named {};
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
        lstat(path.c_str(), &named) == 0 && opened.st_ino == named.st_ino && opened.st_dev == named.st_dev) {
      removed += unlink(path.c_str()) == 0;
    }
    close(fd);
#endif
  }
  return removed;
}

bool replace_file(const std::string& from, const std::string& to, bool replace) {
#ifdef _WIN32
  if (MoveFileExA(from.c_str(), to.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0) != 0) return true;
  // errno, as the C library's file functions set it: the system's reason as
  // the standard library maps it (ERROR_ACCESS_DENIED is EACCES).
  const std::error_condition reason =
      std::system_category().default_error_condition(static_cast<int>(GetLastError()));
  errno = reason.category() == std::generic_category() ? reason.value() : EIO;
  return false;
#else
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
#endif
}

std::string system_reason(int error, const char* unknown) {
  return error != 0 ? std::generic_category().message(error) : std::string(unknown);
}

std::string failure_reason(const file_failure& failure) {
  return failure.detail.empty() ? system_reason(failure.system_error) : failure.detail;
}

#ifdef O_TMPFILE
namespace {

// Writes `path` as an unnamed file in its folder, given its name by a link
// once written whole: a writer killed on the way leaves nothing behind, and
// it takes four system calls where a temporary name takes seven. True when
// that was done, or failed with `failure` set; false where the named
// temporary must serve instead: the folder's file system has no unnamed
// files, or /proc is not mounted.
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
  const auto link_as = [&self](const std::string& name) {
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

}  // namespace
#endif

std::optional<file_failure> write_file_atomically(const std::string& path, const void* data, std::size_t size,
                                                  bool replace) {
#ifdef O_TMPFILE
  std::optional<file_failure> unnamed_failure;
  if (write_unnamed_file(path, data, size, replace, unnamed_failure)) return unnamed_failure;
#endif
  std::string temporary;
  errno = 0;
  const int fd = create_temporary(path_folder(path), temporary);
  if (fd < 0) return file_failure{file_step::creating, path, errno, {}};
  // The bytes are whole in memory: they go to the file straight, without a
  // stream's buffer.
  errno = 0;
  const bool written = write_all(fd, data, size);
  int error = errno;
  const bool closed = close_descriptor(fd) == 0;
  if (error == 0) error = errno;
  if (written && closed) {
    errno = 0;
    if (replace_file(temporary, path, replace)) return std::nullopt;
    error = errno;
  }
  std::remove(temporary.c_str());
  return file_failure{written && closed ? file_step::renaming : file_step::writing, path, error, {}};
}

std::string utc_timestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
#ifdef _WIN32
  gmtime_s(&parts, &now);
#else
  gmtime_r(&now, &parts);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  return text;
}

bool is_terminal(std::FILE* stream) {
#ifdef _WIN32
  return _isatty(_fileno(stream)) != 0;
#else
  return isatty(fileno(stream)) != 0;
#endif
}

namespace {

// The running executable's full path, or an empty text.
std::string executable_path() {
#ifdef _WIN32
  std::vector<wchar_t> wide(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, wide.data(), static_cast<DWORD>(wide.size()));
    if (length == 0) return {};
    if (length < wide.size()) {
      wide.resize(length);
      break;
    }
    wide.resize(wide.size() * 2);
  }
  // The file functions take paths in the ANSI code page.
  const int bytes = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                        nullptr, nullptr);
  std::string path(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), path.data(), bytes, nullptr,
                      nullptr);
  return path;
#else
  std::vector<char> buffer(4096);
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return {};
  return std::string(buffer.data(), static_cast<std::size_t>(length));
#endif
}

}  // namespace

namespace detail {

#ifdef _WIN32
void register_stop_handlers(void (*)(int), int (*on_console_event)(unsigned long)) {
  // A process started in a new process group (CREATE_NEW_PROCESS_GROUP)
  // begins with Ctrl-C ignored: take it back.
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

int finish_console_event(unsigned long event) {
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
    Sleep(INFINITE);
  return TRUE;
}
#else
void register_stop_handlers(void (*on_signal)(int), int (*)(unsigned long)) {
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
}

int finish_console_event(unsigned long) { return 1; }
#endif

}  // namespace detail

std::string executable_folder() { return path_folder(executable_path()); }

std::string program_folder(const std::string& argv0) {
  const std::string folder = path_folder(argv0);
  return folder.empty() ? executable_folder() : folder;
}

}  // namespace lamina
