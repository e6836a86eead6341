#include "output/band_sink.h"

#include <cstdio>

#include "output/band_encoder.h"
#include "platform/platform.h"

namespace lamina {

file_sink::file_sink(const band_encoder& encoder) : encoder_(encoder) {}

store_result file_sink::store(const std::string& path, const band_samples& samples) {
  const std::vector<unsigned char> image = encoder_.encode(samples);
  if (image.empty()) return {write_failure::writing, 0};
  const file_write_result written = write_file_atomically(path, image.data(), image.size());
  switch (written.failed) {
    case file_write_step::none:
      return {};
    case file_write_step::writing:
      return {write_failure::writing, written.system_error};
    case file_write_step::creating:
    case file_write_step::renaming:
      break;
  }
  return {write_failure::opening, written.system_error};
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
