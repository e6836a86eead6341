// Band images encoded as whole PNG files: 64 x 64 greyscale, 16 bits, the
// samples stored big-endian, the signature, IHDR, the image data and IEND.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "output/band_sink.h"

namespace lamina {

// Encoders may be used from several threads at once.
class band_encoder {
 public:
  virtual ~band_encoder() = default;
  // The PNG file's bytes; empty when the image cannot be encoded.
  virtual std::vector<unsigned char> encode(const band_samples& samples) const = 0;
};

// libpng with its default compression level and row filters: lamina's files.
class libpng_encoder final : public band_encoder {
 public:
  std::vector<unsigned char> encode(const band_samples& samples) const override;
};

// libdeflate at `level` (1 fastest to 12 smallest) on rows filtered with
// Sub, the whole image in one zlib stream: the same samples as lamina's
// files, several times faster. (Sub on every row gave fewer bytes than the
// per-row choice of least absolute differences, on smooth scenes and on
// noisy ones alike, and costs least.)
class deflate_encoder final : public band_encoder {
 public:
  static constexpr int MIN_LEVEL = 1;
  static constexpr int MAX_LEVEL = 12;

  explicit deflate_encoder(int level);
  ~deflate_encoder() override;
  std::vector<unsigned char> encode(const band_samples& samples) const override;

 private:
  struct compressor;
  // Compressors ready for use: each encode takes one and gives it back, so
  // that threads never share one and none is made per image.
  std::unique_ptr<compressor> take() const;
  void give_back(std::unique_ptr<compressor> used) const;

  int level_;
  mutable std::mutex mutex_;
  mutable std::vector<std::unique_ptr<compressor>> idle_;
};

// An image's rows as the PNG image data holds them before compression: per
// row the filter type byte of Sub (1) and the 128 filtered bytes of its 64
// big-endian samples.
std::vector<unsigned char> filter_rows(const band_samples& samples);

}  // namespace lamina
