/*
 * Both sinks identify an image by its path alone and ignore the band number, so discard() takes
 * the path that store() was given.
 */
#include "output/band_sink.h"

#include <cstdio>

#include "output/band_encoder.h"
#include "platform/atomic_write.h"

namespace lamina {

// Only a reference is kept: the encoder must outlive the sink.
file_sink::file_sink(const band_encoder& encoder) : encoder_(encoder) {}

std::optional<file_failure> file_sink::store(int, const std::string& path, const band_samples& samples) {
  const std::vector<unsigned char> image = encoder_.encode(samples);
  // Returning before the write leaves a file already at `path` untouched.
  if (image.empty()) return file_failure{file_step::writing, path, 0, "the image cannot be encoded"};
  return write_file_atomically(path, image.data(), image.size());
}

void file_sink::discard(const std::string& path) { std::remove(path.c_str()); }

std::optional<file_failure> memory_sink::store(int, const std::string& path, const band_samples& samples) {
  const std::lock_guard<std::mutex> lock(mutex_);
  images_[path] = samples;
  return std::nullopt;
}

void memory_sink::discard(const std::string& path) {
  const std::lock_guard<std::mutex> lock(mutex_);
  images_.erase(path);
}

// The copy is made under the lock, so later stores don't change it.
std::map<std::string, band_samples> memory_sink::images() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return images_;
}

}  // namespace lamina
