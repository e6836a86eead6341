// Where band images go: encoded into files on disk, or kept as samples in
// memory for tests and fuzzing. A sink may be given images from several
// threads at once.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_failure.h"

namespace lamina {

// One band's 16-bit samples in host byte order: 64 rows of 64, row l holding
// frame line l, column s frame sample s.
using band_samples = std::vector<std::uint16_t>;

class band_sink {
 public:
  virtual ~band_sink() = default;
  // Keeps band `band`'s image under `path`: nothing when it is kept, else
  // why not (a place that cannot take the file is a failure to create it; a
  // full disk, or an image that cannot be encoded, one to write it).
  virtual std::optional<file_failure> store(int band, const std::string& path,
                                            const band_samples& samples) = 0;
  // Takes back an image that store() kept.
  virtual void discard(const std::string& path) = 0;
};

class band_encoder;

// Encodes each image and writes it under a temporary name beside `path`,
// renamed into place when it is complete, so that no final name ever holds
// a partial image. A failure leaves no file behind.
class file_sink final : public band_sink {
 public:
  explicit file_sink(const band_encoder& encoder);
  std::optional<file_failure> store(int band, const std::string& path, const band_samples& samples) override;
  void discard(const std::string& path) override;

 private:
  const band_encoder& encoder_;
};

// Keeps the samples by path, unencoded.
class memory_sink final : public band_sink {
 public:
  std::optional<file_failure> store(int band, const std::string& path, const band_samples& samples) override;
  void discard(const std::string& path) override;
  std::map<std::string, band_samples> images() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, band_samples> images_;
};

}  // namespace lamina
