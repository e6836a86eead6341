// The steps of writing files whole that are the same on every platform:
// the sweep over a folder's temporary names, and the fall-back from an
// unnamed file to a named temporary one.
#include "platform/atomic_write.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/atomic_write_system.h"
#include "platform/paths.h"

namespace lamina {

namespace detail {

bool write_all(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const std::int64_t written = write_some(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

}  // namespace detail

std::FILE* create_temporary_file(const std::string& dir, std::string& path) {
  const int fd = detail::create_temporary(dir, path);
  if (fd < 0) return nullptr;
  std::FILE* file = detail::open_descriptor(fd);
  if (file == nullptr) {
    detail::close_descriptor(fd);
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
    removed += detail::remove_if_stale(dir + name);
  }
  return removed;
}

std::optional<file_failure> write_file_atomically(const std::string& path, const void* data, std::size_t size,
                                                  bool replace) {
  std::optional<file_failure> unnamed_failure;
  if (detail::write_unnamed_file(path, data, size, replace, unnamed_failure)) return unnamed_failure;
  std::string temporary;
  errno = 0;
  const int fd = detail::create_temporary(path_folder(path), temporary);
  if (fd < 0) return file_failure{file_step::creating, path, errno, {}};
  // The bytes are whole in memory: they go to the file straight, without a
  // stream's buffer.
  errno = 0;
  const bool written = detail::write_all(fd, data, size);
  int error = errno;
  const bool closed = detail::close_descriptor(fd) == 0;
  if (error == 0) error = errno;
  if (written && closed) {
    errno = 0;
    if (replace_file(temporary, path, replace)) return std::nullopt;
    error = errno;
  }
  std::remove(temporary.c_str());
  return file_failure{written && closed ? file_step::renaming : file_step::writing, path, error, {}};
}

}  // namespace lamina
