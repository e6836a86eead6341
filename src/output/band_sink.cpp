#include "output/band_sink.h"

#include <cerrno>
#include <cstdio>

#include "output/band_encoder.h"
#include "platform/paths.h"
#include "platform/platform.h"

namespace lamina {

file_sink::file_sink(const band_encoder& encoder) : encoder_(encoder) {}

store_result file_sink::store(const std::string& path, const band_samples& samples) {
  const std::vector<unsigned char> image = encoder_.encode(samples);
  if (image.empty()) return {write_failure::writing, 0};
  std::string temporary;
  errno = 0;
  std::FILE* file = create_temporary_file(path_folder(path), temporary);
  if (file == nullptr) return {write_failure::opening, errno};
  errno = 0;
  const bool written = std::fwrite(image.data(), 1, image.size(), file) == image.size();
  int error = errno;
  const bool closed = std::fclose(file) == 0;
  if (error == 0) error = errno;
  if (written && closed) {
    errno = 0;
    if (replace_file(temporary, path)) return {};
    error = errno;
  }
  std::remove(temporary.c_str());
  return {written && closed ? write_failure::opening : write_failure::writing, error};
}

void file_sink::discard(const std::string& path) { std::remove(path.c_str()); }

store_result memory_sink::store(const std::string& path, const band_samples& samples) {
  const std::lock_guard<std::mutex> lock(mutex_);
  images_[path] = samples;
  return {};
}

void memory_sink::discard(const std::string& path) {
  const std::lock_guard<std::mutex> lock(mutex_);
  images_.erase(path);
}

std::map<std::string, band_samples> memory_sink::images() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return images_;
}

}  // namespace lamina
