#include "output/band_encoder.h"

#include <libdeflate.h>
#include <png.h>
#ifdef LAMINA_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <new>

#include "cube/cube_label.h"
#include "platform/byte_order.h"
#include "platform/vector_state.h"

namespace lamina {
namespace {

// Whether a row holds only zeros. The whole row is read, without an early
// return, so that the loop runs on vectors.
bool all_zero(const unsigned char* bytes, std::size_t count) {
  unsigned char any = 0;
  for (std::size_t i = 0; i < count; ++i) any |= bytes[i];
  return any == 0;
}

// c x log2(c), from a table made once for the counts a band image's
// histogram can hold (its rows and their type bytes), computed for larger
// ones: the same values either way, without a logarithm per count.
double weight(std::uint64_t count) {
  static const std::vector<double> table = [] {
    std::vector<double> weights(BAND_IMAGE.row_bytes() * FRAME_LINES + FRAME_LINES + 1, 0.0);
    for (std::size_t c = 1; c < weights.size(); ++c)
      weights[c] = static_cast<double>(c) * std::log2(static_cast<double>(c));
    return weights;
  }();
  if (count < table.size()) return table[count];
  return static_cast<double>(count) * std::log2(static_cast<double>(count));
}

// The counts of an image's byte values, kept in four lanes taken in turn: in
// a run of one value each count would otherwise wait for the one before.
class byte_histogram {
 public:
  static constexpr std::size_t LANES = 4;
  void add(std::size_t lane, unsigned char byte) { ++lanes_[lane][byte]; }
  void add_many(unsigned char byte, std::size_t count) {
    lanes_[0][byte] += static_cast<std::uint32_t>(count);
  }
  // The sum of c x log2(c) over the counts: of two histograms of the same
  // number of bytes, the one with the larger sum has the lower entropy.
  double concentration() const {
    double sum = 0.0;
    for (std::size_t value = 0; value < 256; ++value) {
      std::uint64_t count = 0;
      for (const auto& lane : lanes_) count += lane[value];
      if (count > 1) sum += weight(count);
    }
    return sum;
  }

 private:
  // 32 bits a count, which any picture's bytes fit (its rows are at most
  // 2^31 bytes, and no picture has more than a few thousand): half the
  // memory to clear for every image.
  std::array<std::array<std::uint32_t, 256>, LANES> lanes_{};
};

// Where libpng's write callback puts the file, and whether it ran out of
// memory doing so.
struct png_output {
  std::vector<unsigned char>& image;
  bool out_of_memory = false;
};

// libpng's write callback. A failure is reported by png_error, a long jump:
// it is made only once the handler has ended, since jumping out of a catch
// handler would skip the end of the exception's lifetime.
extern "C" void append_to_image(png_structp png, png_bytep data, png_size_t length) {
  auto* output = static_cast<png_output*>(png_get_io_ptr(png));
  try {
    output->image.insert(output->image.end(), data, data + length);
  } catch (const std::bad_alloc&) {
    output->out_of_memory = true;
  }
  if (output->out_of_memory) png_error(png, "out of memory");
}

extern "C" void flush_nothing(png_structp) {}

// Writes the PNG file around the image data into `image`: libpng writes the
// signature and IHDR, then either encodes `rows` itself (libpng's defaults)
// or stores `compressed` as the one IDAT chunk; IEND closes it. libpng
// reports an error by a long jump back here; this frame holds nothing with a
// destructor, so the jump is safe. False when libpng fails; std::bad_alloc
// when it fails for want of memory.
bool write_png(std::vector<unsigned char>& image, const png_shape& shape, png_bytep* rows,
               const unsigned char* compressed, std::size_t compressed_size) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) throw std::bad_alloc();
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    throw std::bad_alloc();
  }
  png_output output{image};
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    if (output.out_of_memory) throw std::bad_alloc();
    return false;
  }
  png_set_write_fn(png, &output, append_to_image, flush_nothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(shape.width), static_cast<png_uint_32>(shape.height),
               shape.bit_depth, shape.channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  if (rows != nullptr) {
    // PNG stores 16-bit samples big-endian; the image holds them in host
    // order. The request only takes effect once the bit depth of 16 is set.
    if (host_is_little_endian()) png_set_swap(png);
    png_write_image(png, rows);
    png_write_end(png, info);
  } else {
    static const png_byte IDAT[5] = "IDAT";
    static const png_byte IEND[5] = "IEND";
    png_write_chunk(png, IDAT, compressed, compressed_size);
    png_write_chunk(png, IEND, nullptr, 0);
  }
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::vector<unsigned char> libpng_encoder::encode(const band_samples& samples) const {
  std::array<png_bytep, FRAME_LINES> rows{};
  for (std::size_t line = 0; line < rows.size(); ++line) {
    // libpng only reads the rows; its interface takes them as non-const.
    rows[line] =
        reinterpret_cast<png_bytep>(const_cast<std::uint16_t*>(samples.data() + line * FRAME_SAMPLES));
  }
  std::vector<unsigned char> image;
  image.reserve(16384);
  if (!write_png(image, BAND_IMAGE, rows.data(), nullptr, 0)) image.clear();
  return image;
}

namespace {

// An image's rows as the image data holds them, with each of the encoder's
// filters: per row its filter type byte and its bytes. `none` is filled by
// the caller; fill_sub() makes `sub` from it and picks the one to compress.
struct filtered_rows {
  std::vector<unsigned char> none;
  std::vector<unsigned char> sub;

  // Room for an image of that shape, kept from image to image.
  void size_for(const png_shape& shape) {
    const std::size_t size = static_cast<std::size_t>(shape.height) * (1 + shape.row_bytes());
    none.resize(size);
    sub.resize(size);
  }
  // `pixels`' rows, each after its type byte, into `none`.
  void copy_rows(const png_shape& shape, const unsigned char* pixels) {
    const std::size_t row_bytes = shape.row_bytes();
    unsigned char* out = none.data();
    for (std::size_t row = 0; row < static_cast<std::size_t>(shape.height); ++row) {
      *out++ = static_cast<unsigned char>(row_filter::none);
      std::copy(pixels + row * row_bytes, pixels + (row + 1) * row_bytes, out);
      out += row_bytes;
    }
  }
  // Makes `sub` from `none` (a row of zeros is stored with None there too)
  // and counts the bytes of both in the same pass: the filter of lower
  // order-0 entropy, as choose_filter() tells.
  row_filter fill_sub(const png_shape& shape);
  std::vector<unsigned char>& rows(row_filter filter) { return filter == row_filter::sub ? sub : none; }
};

row_filter filtered_rows::fill_sub(const png_shape& shape) {
  const std::size_t row_bytes = shape.row_bytes();
  const std::size_t left = shape.pixel_bytes();
  const std::size_t first = std::min(left, row_bytes);
  byte_histogram none_counts;
  byte_histogram sub_counts;
  for (std::size_t row = 0; row < static_cast<std::size_t>(shape.height); ++row) {
    const unsigned char* in = none.data() + row * (1 + row_bytes) + 1;
    unsigned char* out = sub.data() + row * (1 + row_bytes) + 1;
    none_counts.add(0, static_cast<unsigned char>(row_filter::none));
    // Sub's type byte is counted on the rows of zeros too (see choose_filter).
    sub_counts.add(0, static_cast<unsigned char>(row_filter::sub));
    if (all_zero(in, row_bytes)) {  // most rows around a small swath
      out[-1] = static_cast<unsigned char>(row_filter::none);
      std::fill(out, out + row_bytes, static_cast<unsigned char>(0));
      none_counts.add_many(0, row_bytes);
      sub_counts.add_many(0, row_bytes);
      continue;
    }
    out[-1] = static_cast<unsigned char>(row_filter::sub);
    // The first pixel as it is, the rest less their left neighbours: two
    // loops without a test per byte, the second on vectors.
    std::copy(in, in + first, out);
    for (std::size_t i = first; i < row_bytes; ++i) out[i] = static_cast<unsigned char>(in[i] - in[i - left]);
    std::size_t i = 0;
    // Four bytes at a time, one to each lane.
    for (; i + byte_histogram::LANES <= row_bytes; i += byte_histogram::LANES) {
      for (std::size_t lane = 0; lane < byte_histogram::LANES; ++lane) {
        none_counts.add(lane, in[i + lane]);
        sub_counts.add(lane, out[i + lane]);
      }
    }
    for (; i < row_bytes; ++i) {
      none_counts.add(0, in[i]);
      sub_counts.add(0, out[i]);
    }
  }
  return sub_counts.concentration() > none_counts.concentration() ? row_filter::sub : row_filter::none;
}

}  // namespace

row_filter choose_filter(const png_shape& shape, const std::vector<unsigned char>& pixels) {
  filtered_rows rows;
  rows.size_for(shape);
  rows.copy_rows(shape, pixels.data());
  return rows.fill_sub(shape);
}

std::vector<unsigned char> filter_rows(const png_shape& shape, const std::vector<unsigned char>& pixels,
                                       row_filter filter) {
  filtered_rows rows;
  rows.size_for(shape);
  rows.copy_rows(shape, pixels.data());
  rows.fill_sub(shape);
  return filter == row_filter::sub ? std::move(rows.sub) : std::move(rows.none);
}

namespace {

// A band image's rows into `rows.none`: each 16-bit sample big-endian.
void band_rows(const band_samples& samples, filtered_rows& rows) {
  rows.size_for(BAND_IMAGE);
  const std::size_t row_samples = FRAME_SAMPLES;
  for (std::size_t row = 0; row < FRAME_LINES; ++row) {
    unsigned char* out = rows.none.data() + row * (1 + BAND_IMAGE.row_bytes());
    *out++ = static_cast<unsigned char>(row_filter::none);
    // Through local pointers, so that the compiler sees the two apart and
    // runs the loop on vectors.
    const std::size_t begin = row * row_samples;
    const std::uint16_t* in = samples.data() + begin;
    const std::size_t count = begin < samples.size() ? std::min(row_samples, samples.size() - begin) : 0;
    for (std::size_t i = 0; i < count; ++i) {
      out[2 * i] = static_cast<unsigned char>(in[i] >> 8);
      out[2 * i + 1] = static_cast<unsigned char>(in[i] & 0xFF);
    }
    std::fill(out + 2 * count, out + BAND_IMAGE.row_bytes(), static_cast<unsigned char>(0));
  }
}

}  // namespace

// A libdeflate compressor and the buffers of one image, kept for the next.
struct deflate_encoder::compressor {
  explicit compressor(int level) : handle(libdeflate_alloc_compressor(level)) {
    if (handle == nullptr) throw std::bad_alloc();
  }
  ~compressor() { libdeflate_free_compressor(handle); }
  compressor(const compressor&) = delete;
  compressor& operator=(const compressor&) = delete;
  libdeflate_compressor* handle;
  filtered_rows rows;
  std::vector<unsigned char> picture;  // a picture's filtered rows
  std::vector<unsigned char> compressed;
};

deflate_encoder::deflate_encoder(int level) : level_(level) {}

deflate_encoder::~deflate_encoder() = default;

std::unique_ptr<deflate_encoder::compressor> deflate_encoder::take() const {
  return compressors_.take([this] { return std::make_unique<compressor>(level_); });
}

namespace {

// The PNG file of an image from `size` bytes of filtered rows, compressed by
// `deflater` into `compressed` (kept with the compressor, so that no image
// takes fresh pages for it).
std::vector<unsigned char> deflated_png(const png_shape& shape, const unsigned char* filtered,
                                        std::size_t size, libdeflate_compressor* deflater,
                                        std::vector<unsigned char>& compressed) {
  compressed.resize(libdeflate_zlib_compress_bound(deflater, size));
  const std::size_t compressed_size =
      libdeflate_zlib_compress(deflater, filtered, size, compressed.data(), compressed.size());
  std::vector<unsigned char> image;
  image.reserve(compressed_size + 64);
  if (compressed_size == 0 || !write_png(image, shape, nullptr, compressed.data(), compressed_size))
    image.clear();
  return image;
}

}  // namespace

std::vector<unsigned char> deflate_encoder::encode(const band_samples& samples) const {
  std::unique_ptr<compressor> deflater = take();
  band_rows(samples, deflater->rows);
  const std::vector<unsigned char>& filtered = deflater->rows.rows(deflater->rows.fill_sub(BAND_IMAGE));
  std::vector<unsigned char> image =
      deflated_png(BAND_IMAGE, filtered.data(), filtered.size(), deflater->handle, deflater->compressed);
  compressors_.give_back(std::move(deflater));
  return image;
}

std::vector<unsigned char> deflate_encoder::encode_image(const png_shape& shape,
                                                         const std::vector<unsigned char>& pixels) const {
  std::unique_ptr<compressor> deflater = take();
  deflater->rows.size_for(shape);
  deflater->rows.copy_rows(shape, pixels.data());
  const std::vector<unsigned char>& filtered = deflater->rows.rows(deflater->rows.fill_sub(shape));
  std::vector<unsigned char> image =
      deflated_png(shape, filtered.data(), filtered.size(), deflater->handle, deflater->compressed);
  compressors_.give_back(std::move(deflater));
  return image;
}

std::vector<unsigned char> deflate_encoder::encode_rows(const png_shape& shape,
                                                        const row_writer& write) const {
  const auto height = static_cast<std::size_t>(shape.height);
  std::unique_ptr<compressor> deflater = take();
  deflater->picture.resize(height * (1 + shape.row_bytes()));
  write(0, height, deflater->picture.data());
  std::vector<unsigned char> image = deflated_png(shape, deflater->picture.data(), deflater->picture.size(),
                                                  deflater->handle, deflater->compressed);
  compressors_.give_back(std::move(deflater));
  return image;
}

std::unique_ptr<band_encoder> band_encoder::for_cube(const std::function<band_samples(int)>&) const {
  return nullptr;
}

#ifdef LAMINA_HAVE_ISAL
// The buffers of one image, kept for the next.
struct isal_encoder::compressor {
  std::vector<std::uint8_t> level_buffer = std::vector<std::uint8_t>(ISAL_DEF_LVL1_DEFAULT);
  filtered_rows rows;
  std::vector<unsigned char> compressed;
  // A picture's stream (its history and hash chains, 80 KB) and its rows in
  // hand.
  isal_zstream stream;
  std::vector<unsigned char> rows_in_hand;
};

struct isal_encoder::code {
  isal_hufftables tables;
};

namespace {

// `filtered` compressed by igzip into `compressed` in one stateless pass:
// with `huffman` at level 0, else at level 1 with `level_buffer`. Its size;
// 0 when it cannot be compressed.
std::size_t igzip(const std::vector<unsigned char>& filtered, const isal_hufftables* huffman,
                  std::vector<std::uint8_t>& level_buffer, std::vector<unsigned char>& compressed) {
  // Stored blocks at worst, a header and a trailer: room enough.
  compressed.resize(filtered.size() + filtered.size() / 8 + 1024);
  isal_zstream stream;
  isal_deflate_stateless_init(&stream);
  if (huffman != nullptr) {
    stream.level = 0;
    stream.hufftables = const_cast<isal_hufftables*>(huffman);
  } else {
    stream.level = 1;
    stream.level_buf = level_buffer.data();
    stream.level_buf_size = static_cast<std::uint32_t>(level_buffer.size());
  }
  stream.gzip_flag = IGZIP_ZLIB;
  stream.end_of_stream = 1;
  stream.flush = NO_FLUSH;
  stream.next_in = const_cast<std::uint8_t*>(filtered.data());
  stream.avail_in = static_cast<std::uint32_t>(filtered.size());
  stream.next_out = compressed.data();
  stream.avail_out = static_cast<std::uint32_t>(compressed.size());
  const int outcome = isal_deflate_stateless(&stream);
  // igzip returns with the upper halves of the vector registers in use.
  clear_upper_vector_state();
  return outcome == COMP_OK ? stream.total_out : 0;
}

}  // namespace

isal_encoder::isal_encoder() : compressors_(std::make_shared<compressor_pool<compressor>>()) {}
isal_encoder::isal_encoder(std::shared_ptr<const compressor_pool<compressor>> compressors,
                           std::shared_ptr<const code> huffman)
    : compressors_(std::move(compressors)), huffman_(std::move(huffman)) {}
isal_encoder::~isal_encoder() = default;

std::unique_ptr<band_encoder> isal_encoder::for_cube(const std::function<band_samples(int)>& image_of) const {
  // The sampled images' rows, filtered as they are coded, and what igzip's
  // matches make of them.
  std::vector<std::vector<unsigned char>> sampled;
  isal_huff_histogram histogram{};
  filtered_rows rows;
  for (int band = 0; band < FRAME_BANDS; band += SAMPLED_BAND_STEP) {
    band_rows(image_of(band), rows);
    sampled.push_back(rows.rows(rows.fill_sub(BAND_IMAGE)));
    isal_update_histogram(sampled.back().data(), static_cast<int>(sampled.back().size()), &histogram);
  }
  auto huffman = std::make_shared<code>();
  if (isal_create_hufftables(&huffman->tables, &histogram) != 0) return nullptr;
  // Every image carries the code, the lengths of all 316 symbols in some 70
  // bytes: where that is more than a twentieth of an image's bytes (a small
  // swath in its frame, most rows zero), each image is better coded on its
  // own.
  constexpr std::size_t HEADER_SHARE = 20;
  std::vector<std::uint8_t> no_level_buffer;
  std::vector<unsigned char> compressed;
  std::size_t bytes = 0;
  for (const std::vector<unsigned char>& filtered : sampled)
    bytes += igzip(filtered, &huffman->tables, no_level_buffer, compressed);
  if (huffman->tables.deflate_hdr_count * HEADER_SHARE * sampled.size() > bytes) return nullptr;
  return std::unique_ptr<band_encoder>(new isal_encoder(compressors_, std::move(huffman)));
}

std::unique_ptr<isal_encoder::compressor> isal_encoder::take() const {
  return compressors_->take([] { return std::make_unique<compressor>(); });
}

std::vector<unsigned char> isal_encoder::encode(const band_samples& samples) const {
  std::unique_ptr<compressor> deflater = take();
  band_rows(samples, deflater->rows);
  const std::size_t size =
      igzip(deflater->rows.rows(deflater->rows.fill_sub(BAND_IMAGE)), huffman_ ? &huffman_->tables : nullptr,
            deflater->level_buffer, deflater->compressed);
  std::vector<unsigned char> image;
  if (size > 0) {
    image.reserve(size + 64);
    if (!write_png(image, BAND_IMAGE, nullptr, deflater->compressed.data(), size)) image.clear();
  }
  compressors_->give_back(std::move(deflater));
  return image;
}

std::vector<unsigned char> isal_encoder::encode_rows(const png_shape& shape, const row_writer& write) const {
  const auto height = static_cast<std::size_t>(shape.height);
  const std::size_t row_size = 1 + shape.row_bytes();
  const std::size_t size = height * row_size;
  // igzip counts in 32 bits.
  if (size > UINT32_MAX / 2) return {};
  const std::size_t rows_at_a_time = std::max<std::size_t>(1, 65536 / row_size);
  std::unique_ptr<compressor> deflater = take();
  deflater->rows_in_hand.resize(std::min(rows_at_a_time, height) * row_size);
  std::vector<unsigned char>& compressed = deflater->compressed;
  // Stored blocks at worst, a header and a trailer.
  compressed.resize(size + size / 8 + 1024);
  isal_zstream& stream = deflater->stream;
  isal_deflate_init(&stream);
  stream.level = 1;
  stream.level_buf = deflater->level_buffer.data();
  stream.level_buf_size = static_cast<std::uint32_t>(deflater->level_buffer.size());
  stream.gzip_flag = IGZIP_ZLIB;
  stream.flush = NO_FLUSH;
  stream.next_out = compressed.data();
  stream.avail_out = static_cast<std::uint32_t>(compressed.size());
  bool compressed_all = true;
  for (std::size_t first = 0; first < height && compressed_all; first += rows_at_a_time) {
    const std::size_t count = std::min(rows_at_a_time, height - first);
    write(first, count, deflater->rows_in_hand.data());
    stream.next_in = deflater->rows_in_hand.data();
    stream.avail_in = static_cast<std::uint32_t>(count * row_size);
    stream.end_of_stream = first + count == height ? 1 : 0;
    compressed_all = isal_deflate(&stream) == COMP_OK && stream.avail_in == 0;
  }
  // igzip returns with the upper halves of the vector registers in use.
  clear_upper_vector_state();
  std::vector<unsigned char> image;
  if (compressed_all && stream.internal_state.state == ZSTATE_END) {
    image.reserve(stream.total_out + 64);
    if (!write_png(image, shape, nullptr, compressed.data(), stream.total_out)) image.clear();
  }
  compressors_->give_back(std::move(deflater));
  return image;
}

bool isal_available() { return true; }
#else
struct isal_encoder::compressor {};
struct isal_encoder::code {};
isal_encoder::isal_encoder() = default;
isal_encoder::~isal_encoder() = default;
std::vector<unsigned char> isal_encoder::encode(const band_samples&) const { return {}; }
std::unique_ptr<band_encoder> isal_encoder::for_cube(const std::function<band_samples(int)>&) const {
  return nullptr;
}
std::vector<unsigned char> isal_encoder::encode_rows(const png_shape&, const row_writer&) const { return {}; }
bool isal_available() { return false; }
#endif

std::optional<int> compression_level(const std::string& text) {
  if (text == "libpng") return LIBPNG_COMPRESSION;
  if (text == "fastest" && isal_available()) return FASTEST_COMPRESSION;
  if (text == "fast") return FAST_COMPRESSION;
  if (text == "default") return DEFAULT_COMPRESSION;
  if (text == "small") return SMALL_COMPRESSION;
  if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos) return {};
  const int level = std::stoi(text);
  if (level < FAST_COMPRESSION || level > SMALL_COMPRESSION) return {};
  return level;
}

std::string compression_name(int level) {
  if (level == FASTEST_COMPRESSION) return "fastest";
  return level == LIBPNG_COMPRESSION ? std::string("libpng") : std::to_string(level);
}

std::unique_ptr<band_encoder> make_band_encoder(int level) {
  if (level == LIBPNG_COMPRESSION) return std::make_unique<libpng_encoder>();
  if (level == FASTEST_COMPRESSION) return std::make_unique<isal_encoder>();
  return std::make_unique<deflate_encoder>(level);
}

std::unique_ptr<picture_encoder> make_picture_encoder() {
  if (isal_available()) return std::make_unique<isal_encoder>();
  return std::make_unique<deflate_encoder>(FAST_COMPRESSION);
}

}  // namespace lamina
