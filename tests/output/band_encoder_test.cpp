#include "output/band_encoder.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace lamina {
namespace {

// An image whose every sample differs and whose bytes cover the whole range:
// sample s of row l is (s x 1031 + l x 4099) mod 65536, with 0 and 65535 in
// a corner each.
band_samples asymmetric_image() {
  band_samples samples(64 * 64);
  for (int l = 0; l < 64; ++l) {
    for (int s = 0; s < 64; ++s)
      samples[static_cast<std::size_t>(l * 64 + s)] = static_cast<std::uint16_t>(s * 1031 + l * 4099);
  }
  samples[0] = 0;
  samples.back() = 65535;
  return samples;
}

// Sub takes from each byte the same byte of the pixel to its left: two bytes
// back for 16-bit grey, three for 8-bit RGB; nothing for the first pixel.
TEST(FilterRows, SubtractsThePixelToTheLeftBytewise) {
  const png_shape grey16 = {3, 2, 1, 16};
  const std::vector<unsigned char> rows16 = filter_rows(
      grey16, {0x12, 0x34, 0x13, 0x00, 0x00, 0x13, /* row 1 */ 0x00, 0xFF, 0x01, 0x00, 0x01, 0x00});
  EXPECT_EQ(rows16, (std::vector<unsigned char>{1, 0x12, 0x34, 0x01, 0xCC, 0xED, 0x13,  // 0x00 - 0x34 wraps
                                                1, 0x00, 0xFF, 0x01, 0x01, 0x00, 0x00}));
  const png_shape rgb8 = {2, 1, 3, 8};
  EXPECT_EQ(filter_rows(rgb8, {10, 20, 30, 15, 10, 30}),
            (std::vector<unsigned char>{1, 10, 20, 30, 5, 246, 0}));
}

// Does every encoder write a PNG of IHDR, IDAT and IEND that libpng reads
// back to exactly the samples, big-endian, and that pngcheck finds correct?
TEST(BandEncoder, EveryEncoderKeepsTheSamples) {
  test::scratch_dir dir;
  const band_samples samples = asymmetric_image();
  const libpng_encoder libpng;
  const deflate_encoder fastest(deflate_encoder::MIN_LEVEL);
  const deflate_encoder level2(2);
  const deflate_encoder smallest(deflate_encoder::MAX_LEVEL);
  const std::pair<const char*, const band_encoder*> encoders[] = {
      {"libpng", &libpng}, {"level1", &fastest}, {"level2", &level2}, {"level12", &smallest}};
  for (const auto& [name, encoder] : encoders) {
    SCOPED_TRACE(name);
    const std::vector<unsigned char> png = encoder->encode(samples);
    const std::string path = dir / (std::string(name) + ".png");
    test::write_text(path, std::string(png.begin(), png.end()));
    EXPECT_EQ(test::chunk_types(png), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    png_uint_32 width = 0, height = 0;
    int depth = 0, colour = -1;
    const auto rows = test::read_png_rows(path, width, height, depth, colour);
    ASSERT_EQ(rows.size(), 64u);
    EXPECT_EQ(depth, 16);
    EXPECT_EQ(colour, PNG_COLOR_TYPE_GRAY);
    for (std::size_t i = 0; i < samples.size(); ++i) {
      ASSERT_EQ(rows[i / 64][i % 64 * 2] << 8 | rows[i / 64][i % 64 * 2 + 1], samples[i]) << "sample " << i;
    }
#ifndef _WIN32  // pngcheck is a tool of the Linux build machine
    const test::program_result check = test::run_program("pngcheck", {"-q", path});
    EXPECT_EQ(check.status, 0) << check.output;
#endif
  }
}

// One encoder used from several threads gives each image the bytes a lone
// thread gives it.
TEST(BandEncoder, DeflateEncoderServesThreadsAtOnce) {
  const deflate_encoder encoder(2);
  std::vector<band_samples> images;
  for (int k = 0; k < 8; ++k) {
    band_samples samples = asymmetric_image();
    for (std::uint16_t& value : samples) value = static_cast<std::uint16_t>(value * (k + 1));
    images.push_back(samples);
  }
  std::vector<std::vector<unsigned char>> alone;
  for (const band_samples& image : images) alone.push_back(encoder.encode(image));
  std::vector<std::vector<unsigned char>> together(images.size());
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < images.size(); ++k) {
    threads.emplace_back([&, k] {
      for (int repeat = 0; repeat < 20; ++repeat) together[k] = encoder.encode(images[k]);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(together, alone);
}

}  // namespace
}  // namespace lamina
