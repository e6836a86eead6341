#include "platform/file_lock.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/paths.h"

namespace lamina {

file_lock& file_lock::operator=(file_lock&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = other.handle_;
    other.handle_ = NONE;
  }
  return *this;
}

lock_attempt try_lock_file(const std::string& path) {
  const std::string folder = path_folder(path);
  std::error_code code;
  if (!folder.empty() && !std::filesystem::is_directory(folder, code)) {
    std::filesystem::create_directories(folder, code);
    if (code) {
      // errno, as the other file functions give it (on Windows the error
      // code is the system's own).
      const std::error_condition reason = code.default_error_condition();
      const int error = reason.category() == std::generic_category() ? reason.value() : EIO;
      return {{}, file_failure{file_step::creating, folder, error, {}}};
    }
  }
  return detail::try_lock_in_folder(path);
}

lock_attempt lock_file(const std::string& path, const std::atomic<bool>* stop) {
  // A holder keeps a lock for as long as a cube takes, seconds: trying again
  // every 10 ms costs nothing beside that, works alike on every system, and
  // lets a stop request end the wait.
  constexpr std::chrono::milliseconds PAUSE{10};
  for (;;) {
    if (stop != nullptr && stop->load()) return {};
    lock_attempt attempt = try_lock_file(path);
    if (attempt.lock.held() || attempt.failure) return attempt;
    std::this_thread::sleep_for(PAUSE);
  }
}

}  // namespace lamina
