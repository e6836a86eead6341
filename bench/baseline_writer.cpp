// The floor that lamina is measured against: a bare program that only reads
// the same input files and writes the same 352 images with libpng's default
// settings, on one thread.
//
//   baseline-writer --dump CUBE CALIB_DIR SAMPLES   the images' samples of CUBE, converted with the files
//                                                    of CALIB_DIR, into SAMPLES (352 x 64 x 64 16-bit)
//   baseline-writer SAMPLES CUBE OUTDIR INPUT...    reads every INPUT whole, then writes the images of
//                                                    SAMPLES as lamina names them for CUBE into OUTDIR
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "conversion/convert.h"
#include "output/band_writer.h"

namespace {

using namespace lamina;

constexpr std::size_t IMAGE_SAMPLES = static_cast<std::size_t>(FRAME_LINES) * FRAME_SAMPLES;

int dump(const std::string& cube, const std::string& calib_dir, const std::string& samples_path) {
  calib_source calib(calib_dir);
  memory_sink images;
  conversion_request request{cube, "", 1.0f, calib};
  request.sink = &images;
  if (!convert_cube(request).converted()) return 1;
  std::FILE* out = std::fopen(samples_path.c_str(), "wb");
  if (out == nullptr) return 1;
  const std::map<std::string, band_samples> by_path = images.images();
  for (int band = 0; band < FRAME_BANDS; ++band) {
    const band_samples& samples = by_path.at(band_file_name(cube, "", band));
    std::fwrite(samples.data(), sizeof(std::uint16_t), samples.size(), out);
  }
  return std::fclose(out) == 0 ? 0 : 1;
}

bool write_png(const std::string& path, std::uint16_t* samples) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_bytep rows[FRAME_LINES];
  for (int l = 0; l < FRAME_LINES; ++l) rows[l] = reinterpret_cast<png_bytep>(samples + l * FRAME_SAMPLES);
  png_init_io(png, file);
  png_set_IHDR(png, info, FRAME_SAMPLES, FRAME_LINES, 16, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_set_swap(png);
  png_write_image(png, rows);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return std::fclose(file) == 0;
}

int write_images(int argc, char** argv) {
  std::vector<char> buffer(1 << 20);
  for (int i = 4; i < argc; ++i) {  // the inputs, read whole
    std::FILE* input = std::fopen(argv[i], "rb");
    if (input == nullptr) return 1;
    while (std::fread(buffer.data(), 1, buffer.size(), input) == buffer.size()) {
    }
    std::fclose(input);
  }
  std::vector<std::uint16_t> samples(FRAME_BANDS * IMAGE_SAMPLES);
  std::FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr ||
      std::fread(samples.data(), sizeof(std::uint16_t), samples.size(), in) != samples.size()) {
    return 1;
  }
  std::fclose(in);
  const std::string output_dir = std::string(argv[3]) + "/";
  for (int band = 0; band < FRAME_BANDS; ++band) {
    if (!write_png(band_file_name(argv[2], output_dir, band),
                   &samples[static_cast<std::size_t>(band) * IMAGE_SAMPLES])) {
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--dump") return dump(argv[2], argv[3], argv[4]);
  if (argc >= 4) return write_images(argc, argv);
  std::fputs("usage: baseline-writer --dump CUBE CALIB_DIR SAMPLES | SAMPLES CUBE OUTDIR INPUT...\n", stderr);
  return 2;
}
