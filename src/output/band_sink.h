// Where band images go: encoded into files on disk, or kept as samples in
// memory for tests and fuzzing. A sink may be given images from several
// threads at once.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace lamina {

// One band's 16-bit samples in host byte order: 64 rows of 64, row l holding
// frame line l, column s frame sample s.
using band_samples = std::vector<std::uint16_t>;

enum class write_failure {
  none,
  opening,  // the file's place cannot take it (a missing folder, no permission, a folder of that name)
  writing,  // the image could not be encoded or its bytes written (a full disk)
};

struct store_result {
  write_failure failure = write_failure::none;
  int system_error = 0;  // errno of the failed call, where it set one
};

class band_sink {
 public:
  virtual ~band_sink() = default;
  virtual store_result store(const std::string& path, const band_samples& samples) = 0;
};

// Encodes a band's samples into a whole PNG file's bytes; empty on failure.
using png_encoder = std::vector<unsigned char> (*)(const band_samples& samples);

// Encodes each image and writes it under a temporary name beside `path`,
// renamed into place when it is complete, so that no final name ever holds
// a partial image. A failure leaves no file behind.
class file_sink final : public band_sink {
 public:
  explicit file_sink(png_encoder encoder);
  store_result store(const std::string& path, const band_samples& samples) override;

 private:
  png_encoder encoder_;
};

// Keeps the samples by path, unencoded.
class memory_sink final : public band_sink {
 public:
  store_result store(const std::string& path, const band_samples& samples) override;
  std::map<std::string, band_samples> images() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, band_samples> images_;
};

}  // namespace lamina
