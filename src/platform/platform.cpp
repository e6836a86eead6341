#include "platform/platform.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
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

std::FILE* create_temporary_file(const std::string& dir, std::string& path) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // The name only needs to be unlikely to be taken (the file is created
  // exclusively, and a taken name is tried again): the clock and the thread
  // mixed together serve, at a fraction of the cost of a system random device.
  std::uint64_t seed =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      static_cast<std::uint64_t>(std::hash<std::thread::id>()(std::this_thread::get_id()));
  for (int attempt = 0; attempt < 100; ++attempt) {
    path = dir + ".lamina-";
    for (int i = 0; i < 6; ++i) {
      seed = seed * 6364136223846793005u + 1442695040888963407u;
      path += letters[(seed >> 33) % (sizeof letters - 1)];
    }
#ifdef _WIN32
    int fd = -1;
    _sopen_s(&fd, path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _SH_DENYNO, _S_IREAD | _S_IWRITE);
#else
    // Mode 0666 less the umask, as fopen would create it.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
    if (fd >= 0) {
#ifdef _WIN32
      std::FILE* file = _fdopen(fd, "wb");
      if (file == nullptr) _close(fd);
#else
      std::FILE* file = fdopen(fd, "wb");
      if (file == nullptr) close(fd);
#endif
      if (file == nullptr) std::remove(path.c_str());
      return file;
    }
    if (errno != EEXIST) break;
  }
  return nullptr;
}

bool replace_file(const std::string& from, const std::string& to) {
#ifdef _WIN32
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0) return true;
  // errno, as the C library's file functions set it: the system's reason as
  // the standard library maps it (ERROR_ACCESS_DENIED is EACCES).
  const std::error_condition reason =
      std::system_category().default_error_condition(static_cast<int>(GetLastError()));
  errno = reason.category() == std::generic_category() ? reason.value() : EIO;
  return false;
#else
  return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

std::string system_reason(int error, const char* unknown) {
  return error != 0 ? std::generic_category().message(error) : std::string(unknown);
}

file_write_result write_file_atomically(const std::string& path, const void* data, std::size_t size) {
  std::string temporary;
  errno = 0;
  std::FILE* file = create_temporary_file(path_folder(path), temporary);
  if (file == nullptr) return {file_write_step::creating, errno};
  // The bytes are whole in memory: unbuffered, they go to the file in one
  // system call instead of a stream buffer's worth and then the rest.
  std::setvbuf(file, nullptr, _IONBF, 0);
  errno = 0;
  const bool written = std::fwrite(data, 1, size, file) == size;
  int error = errno;
  const bool closed = std::fclose(file) == 0;
  if (error == 0) error = errno;
  if (written && closed) {
    errno = 0;
    if (replace_file(temporary, path)) return {};
    error = errno;
  }
  std::remove(temporary.c_str());
  return {written && closed ? file_write_step::renaming : file_write_step::writing, error};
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
