#include "output/band_writer.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <vector>

#include "driver/run_settings.h"
#include "output/band_wavelengths.h"
#include "platform/platform.h"

namespace lamina {

std::uint16_t band_sample(float value) {
  double product = static_cast<double>(value) * static_cast<double>(SAMPLE_GAIN);
  if (product > static_cast<double>(SAMPLE_MAX)) product = SAMPLE_MAX;
  if (!(product > 0.0)) return 0;  // negative, zero or NaN
  return static_cast<std::uint16_t>(product);
}

std::string band_file_name(const std::string& cube_path, const std::string& output_dir, int band) {
  std::string name = output_dir.size() >= 2 ? cube_path.substr(path_base_name(cube_path)) : cube_path;
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot >= path_base_name(name)) name.erase(dot);
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, " - [%.3d] %.5f.png", band,
                static_cast<double>(band_wavelengths[static_cast<std::size_t>(band)]));
  return output_dir + name + suffix;
}

namespace {

// Encodes one image into `file` with libpng's default compression. libpng
// reports an error by a long jump back here; this frame holds nothing with a
// destructor, so the jump is safe. Returns false when libpng cannot create
// its structures or reports an error.
bool encode_png(std::FILE* file, png_bytep* rows) {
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
  png_init_io(png, file);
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

// Writes one image to `path`: under a temporary name beside it, renamed
// when complete, so that no final name ever holds a partial image. On
// failure prints the band's message, leaves no file and returns false.
bool write_band_file(const std::string& path, png_bytep* rows, console& out) {
  std::string temporary;
  std::FILE* file = create_temporary_file(path.substr(0, path_base_name(path)), temporary);
  if (file == nullptr) {
    out.print("ERROR opening %s!\n", path.c_str());
    return false;
  }
  const bool encoded = encode_png(file, rows);
  const bool closed = std::fclose(file) == 0;
  const char* failure = !encoded || !closed              ? "writing"
                        : !replace_file(temporary, path) ? "opening"
                                                         : nullptr;
  if (failure == nullptr) return true;
  std::remove(temporary.c_str());
  out.print("ERROR %s %s!\n", failure, path.c_str());
  return false;
}

}  // namespace

int write_band_images(const spectral_frame& frame, const std::string& cube_path,
                      const std::string& output_dir, console& out) {
  // The samples of 16 bands at a time, converted in one pass over the frame
  // (which keeps the bands of a position together): band k of the tile at
  // k x 4096, row l holding line l, column s sample s.
  constexpr int TILE = 16;
  constexpr std::size_t IMAGE_SAMPLES = static_cast<std::size_t>(FRAME_LINES) * FRAME_SAMPLES;
  std::vector<std::uint16_t> images(TILE * IMAGE_SAMPLES);
  std::array<png_bytep, FRAME_LINES> rows{};

  for (int tile = 0; tile < FRAME_BANDS; tile += TILE) {
    const int count = std::min(TILE, FRAME_BANDS - tile);
    for (int line = 0; line < FRAME_LINES; ++line) {
      for (int sample = 0; sample < FRAME_SAMPLES; ++sample) {
        const float* values = frame.bands_at(sample, line);
        const std::size_t at =
            static_cast<std::size_t>(line) * FRAME_SAMPLES + static_cast<std::size_t>(sample);
        for (int k = 0; k < count; ++k) {
          images[static_cast<std::size_t>(k) * IMAGE_SAMPLES + at] = band_sample(values[tile + k]);
        }
      }
    }

    for (int k = 0; k < count; ++k) {
      const int band = tile + k;
      for (std::size_t line = 0; line < rows.size(); ++line) {
        rows[line] = reinterpret_cast<png_bytep>(images.data() + static_cast<std::size_t>(k) * IMAGE_SAMPLES +
                                                 line * FRAME_SAMPLES);
      }
      if (!write_band_file(band_file_name(cube_path, output_dir, band), rows.data(), out)) return -1;
    }
  }
  return 0;
}

}  // namespace lamina
