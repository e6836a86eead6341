// Images encoded as whole PNG files: the signature, IHDR, the image data and
// IEND. Band images are 64 x 64 greyscale of 16 bits, the samples stored
// big-endian; previews are 8-bit greyscale or RGB.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "output/band_sink.h"

namespace lamina {

// An image of width x height pixels of `channels` samples (1: greyscale, 3:
// RGB) of `bit_depth` bits (8 or 16).
struct png_shape {
  int width;
  int height;
  int channels;
  int bit_depth;

  std::size_t pixel_bytes() const {
    return static_cast<std::size_t>(channels) * static_cast<std::size_t>(bit_depth / 8);
  }
  std::size_t row_bytes() const { return pixel_bytes() * static_cast<std::size_t>(width); }
};

constexpr png_shape BAND_IMAGE = {64, 64, 1, 16};

// Encoders may be used from several threads at once.
class band_encoder {
 public:
  virtual ~band_encoder() = default;
  // The PNG file's bytes; empty when the image cannot be encoded.
  virtual std::vector<unsigned char> encode(const band_samples& samples) const = 0;
  // An encoder fitted to one cube's 352 band images, `image_of(band)` giving
  // band `band`'s samples; none where this encoder serves every cube alike.
  virtual std::unique_ptr<band_encoder> for_cube(const std::function<band_samples(int)>& image_of) const;
};

// Writes rows first to first + count - 1 of an image's data at `out`, each
// its filter type byte and its filtered bytes.
using row_writer = std::function<void(std::size_t first, std::size_t count, unsigned char* out)>;

// Encoders of images whose rows the caller filters: the pictures. They may
// be used from several threads at once.
class picture_encoder {
 public:
  virtual ~picture_encoder() = default;
  // The PNG file of an image of `shape`, its rows written by `write` into
  // the encoder's own buffer, all at once or some at a time in order; empty
  // when it cannot be encoded.
  virtual std::vector<unsigned char> encode_rows(const png_shape& shape, const row_writer& write) const = 0;
};

// Compressors ready for use: each encode takes one and gives it back, so that
// threads never share one and none is made per image.
template <typename Compressor>
class compressor_pool {
 public:
  // An idle compressor, else a new one from `make`.
  template <typename Make>
  std::unique_ptr<Compressor> take(Make make) const {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!idle_.empty()) {
        std::unique_ptr<Compressor> ready = std::move(idle_.back());
        idle_.pop_back();
        return ready;
      }
    }
    return make();
  }
  void give_back(std::unique_ptr<Compressor> used) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    idle_.push_back(std::move(used));
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<std::unique_ptr<Compressor>> idle_;
};

// libpng with its default compression level and row filters: lamina's files.
class libpng_encoder final : public band_encoder {
 public:
  std::vector<unsigned char> encode(const band_samples& samples) const override;
};

// libdeflate at `level` (1 fastest to 12 smallest) on rows filtered as
// choose_filter() picks, the whole image in one zlib stream: the same samples
// as lamina's files, several times faster.
class deflate_encoder final : public band_encoder, public picture_encoder {
 public:
  static constexpr int MIN_LEVEL = 1;
  static constexpr int MAX_LEVEL = 12;

  explicit deflate_encoder(int level);
  ~deflate_encoder() override;
  std::vector<unsigned char> encode(const band_samples& samples) const override;
  // Any image, its pixels row after row as PNG stores them (16-bit samples
  // big-endian).
  std::vector<unsigned char> encode_image(const png_shape& shape,
                                          const std::vector<unsigned char>& pixels) const;
  // All rows at once: libdeflate compresses a whole buffer.
  std::vector<unsigned char> encode_rows(const png_shape& shape, const row_writer& write) const override;

 private:
  struct compressor;
  std::unique_ptr<compressor> take() const;

  int level_;
  compressor_pool<compressor> compressors_;
};

// ISA-L's igzip on rows filtered as choose_filter() picks, the whole image in
// one zlib stream. Fitted to a cube (for_cube), it codes every image of the
// cube with one Huffman code made from a sample of its images (every
// SAMPLED_BAND_STEP-th band's), in igzip's single pass (its level 0): on a
// full frame about 0.4 of the time of libdeflate's level 2 for 3.5% more
// bytes (bench/lamina-bench, Encode*). Making a code per image, as igzip's
// level 1 does, costs as much as finding the matches of an 8 KB image. The
// code gives every symbol a length, so that it serves any image of the cube.
// A cube whose images are small (a small swath in its frame) is not fitted:
// unfitted, each image is coded on its own at igzip's level 1. Builds
// without ISA-L have none (isal_available()).
class isal_encoder final : public band_encoder, public picture_encoder {
 public:
  static constexpr int SAMPLED_BAND_STEP = 16;

  isal_encoder();
  ~isal_encoder() override;
  std::vector<unsigned char> encode(const band_samples& samples) const override;
  std::unique_ptr<band_encoder> for_cube(const std::function<band_samples(int)>& image_of) const override;
  // About 64 KB of rows at a time, compressed as a stream while they are in
  // cache: a contact sheet's megabytes of rows are never all in memory.
  std::vector<unsigned char> encode_rows(const png_shape& shape, const row_writer& write) const override;

 private:
  struct compressor;
  struct code;
  isal_encoder(std::shared_ptr<const compressor_pool<compressor>> compressors,
               std::shared_ptr<const code> huffman);
  std::unique_ptr<compressor> take() const;

  // Shared with the encoders fitted to cubes, so that none makes its own.
  std::shared_ptr<const compressor_pool<compressor>> compressors_;
  std::shared_ptr<const code> huffman_;  // the cube's code; none when unfitted
};

// Whether this build has ISA-L, for --compression fastest.
bool isal_available();

// The compression of band images, as a level: a libdeflate level, ISA-L's
// igzip, or libpng's defaults (lamina's bytes).
constexpr int LIBPNG_COMPRESSION = 0;
constexpr int FASTEST_COMPRESSION = -1;  // ISA-L
constexpr int FAST_COMPRESSION = deflate_encoder::MIN_LEVEL;
// The fastest level whose files total no more bytes than libpng's defaults
// give, on the demo cube, a noisy cube and small swaths in their frame
// (bench/lamina-bench, Encode*).
constexpr int DEFAULT_COMPRESSION = 2;
constexpr int SMALL_COMPRESSION = deflate_encoder::MAX_LEVEL;

// A compression as users write it, the whole text: libpng, fastest (where
// the build has ISA-L), fast, default, small, or a level; nothing for any
// other text.
std::optional<int> compression_level(const std::string& text);
// A compression as records name it: "libpng", "fastest", or the level.
std::string compression_name(int level);
// The band images' encoder of a compression level.
std::unique_ptr<band_encoder> make_band_encoder(int level);
// The pictures' encoder: ISA-L's igzip where the build has it, else
// libdeflate's fastest level. A contact sheet is megabytes of rows, which
// igzip compresses in about 40% of libdeflate level 1's time for about 10%
// more bytes (bench/lamina-bench, Preview).
std::unique_ptr<picture_encoder> make_picture_encoder();

// The PNG row filters (their filter type bytes): the deflate encoder writes
// None and Sub; Up, less the byte above, is for pictures whose rows repeat.
enum class row_filter : unsigned char { none = 0, sub = 1, up = 2 };

// The filter of an image's rows: Sub where the image filtered with Sub on
// every row has a lower order-0 entropy than with None (its bytes and a
// filter type byte per row counted), else None. Sub turns smooth scenes into
// small differences; None keeps the small values of a dim scene, whose
// differences Sub would turn into bytes of 0xFF wherever they fall. Counting
// Sub's type byte on the rows of zeros too, which filter_rows stores with
// None, leans towards None on a small swath in its frame, as the compressed
// sizes do. (Sub on every row, libpng's per-row choice of least absolute
// differences, Up, Average or Paeth, or a per-row choice by entropy, all gave
// more bytes after compression, on full frames or on small swaths.)
row_filter choose_filter(const png_shape& shape, const std::vector<unsigned char>& pixels);

// An image's rows as the PNG image data holds them before compression: per
// row its filter type byte and its bytes, with None as they are, with Sub
// less those of the pixel to their left (0 for the first pixel), byte by
// byte. A row of zeros is stored with None whatever `filter` is: its bytes
// are the same, and the type byte 0 joins the zeros around it.
std::vector<unsigned char> filter_rows(const png_shape& shape, const std::vector<unsigned char>& pixels,
                                       row_filter filter);

}  // namespace lamina
