#include "output/band_writer.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <new>

#include "output/band_wavelengths.h"
#include "platform/paths.h"
#include "platform/platform.h"

namespace lamina {

std::uint16_t band_sample(float value) {
  double product = static_cast<double>(value) * static_cast<double>(SAMPLE_GAIN);
  if (product > static_cast<double>(SAMPLE_MAX)) product = SAMPLE_MAX;
  if (!(product > 0.0)) return 0;  // negative, zero or NaN
  return static_cast<std::uint16_t>(product);
}

std::string band_file_name(const std::string& cube_path, const std::string& output_dir, int band) {
  const std::string name = output_dir.size() >= 2 ? path_base_name(cube_path) : cube_path;
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, " - [%.3d] %.5f.png", band,
                static_cast<double>(band_wavelengths[static_cast<std::size_t>(band)]));
  return output_dir + without_extension(name) + suffix;
}

namespace {

extern "C" void append_to_image(png_structp png, png_bytep data, png_size_t length) {
  auto* image = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
  try {
    image->insert(image->end(), data, data + length);
  } catch (const std::bad_alloc&) {
    png_error(png, "out of memory");
  }
}

extern "C" void flush_nothing(png_structp) {}

// libpng reports an error by a long jump back here; this frame holds nothing
// with a destructor, so the jump is safe.
bool encode_into(std::vector<unsigned char>& image, png_bytep* rows) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &image, append_to_image, flush_nothing);
  png_set_IHDR(png, info, FRAME_SAMPLES, FRAME_LINES, 16, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // PNG stores 16-bit samples big-endian; the image holds them in host
  // order. The request only takes effect once the bit depth of 16 is set.
  if (host_is_little_endian()) png_set_swap(png);
  png_write_image(png, rows);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

std::vector<unsigned char> encode_band_png(const band_samples& samples) {
  std::array<png_bytep, FRAME_LINES> rows{};
  for (std::size_t line = 0; line < rows.size(); ++line) {
    // libpng only reads the rows; its interface takes them as non-const.
    rows[line] =
        reinterpret_cast<png_bytep>(const_cast<std::uint16_t*>(samples.data() + line * FRAME_SAMPLES));
  }
  std::vector<unsigned char> image;
  image.reserve(16384);
  if (!encode_into(image, rows.data())) image.clear();
  return image;
}

band_write_result write_band_images(const spectral_frame& frame, const std::string& cube_path,
                                    const std::string& output_dir, band_sink& sink) {
  // The samples of a tile of bands at a time, converted in one pass over the
  // frame (which keeps the bands of a position together).
  constexpr std::size_t IMAGE_SAMPLES = static_cast<std::size_t>(FRAME_LINES) * FRAME_SAMPLES;
  std::vector<band_samples> images(BAND_TILE, band_samples(IMAGE_SAMPLES));

  for (int tile = 0; tile < FRAME_BANDS; tile += BAND_TILE) {
    const int count = std::min(BAND_TILE, FRAME_BANDS - tile);
    for (int line = 0; line < FRAME_LINES; ++line) {
      for (int sample = 0; sample < FRAME_SAMPLES; ++sample) {
        const float* values = frame.bands_at(sample, line);
        const std::size_t at =
            static_cast<std::size_t>(line) * FRAME_SAMPLES + static_cast<std::size_t>(sample);
        for (int k = 0; k < count; ++k)
          images[static_cast<std::size_t>(k)][at] = band_sample(values[tile + k]);
      }
    }

    for (int k = 0; k < count; ++k) {
      const int band = tile + k;
      const std::string path = band_file_name(cube_path, output_dir, band);
      const store_result stored = sink.store(path, images[static_cast<std::size_t>(k)]);
      if (stored.failure != write_failure::none) return {band, stored.failure, path, stored.system_error};
    }
  }
  return {};
}

std::string write_problem(const band_write_result& result) {
  if (result.ok()) return {};
  return std::string(result.failure == write_failure::opening ? "ERROR opening " : "ERROR writing ") +
         result.path + "!";
}

}  // namespace lamina
