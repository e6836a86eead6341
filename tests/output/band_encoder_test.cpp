#include "output/band_encoder.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "conversion/convert.h"
#include "test_support.h"

namespace lamina {
namespace {

// A 64 x 64 image of value(s, l) at sample s, line l (mod 65536).
band_samples image_of(const std::function<int(int s, int l)>& value) {
  band_samples samples(64 * 64);
  for (int l = 0; l < 64; ++l) {
    for (int s = 0; s < 64; ++s)
      samples[static_cast<std::size_t>(l * 64 + s)] = static_cast<std::uint16_t>(value(s, l));
  }
  return samples;
}

// An image whose every sample differs and whose bytes cover the whole range:
// sample s of row l is (s x 1031 + l x 4099) mod 65536, with 0 and 65535 in
// a corner each.
band_samples asymmetric_image() {
  band_samples samples = image_of([](int s, int l) { return s * 1031 + l * 4099; });
  samples[0] = 0;
  samples.back() = 65535;
  return samples;
}

// A dim, uneven 16 x 4 patch at sample 20, line 30, in a frame of zeros.
band_samples dim_patch() {
  return image_of(
      [](int s, int l) { return s >= 20 && s < 36 && l >= 30 && l < 34 ? (s * s * 37 + l * 11) % 40 : 0; });
}

// An image's bytes as PNG rows hold them: 16-bit samples big-endian.
std::vector<unsigned char> big_endian(const band_samples& samples) {
  std::vector<unsigned char> pixels;
  for (const std::uint16_t value : samples) {
    pixels.push_back(static_cast<unsigned char>(value >> 8));
    pixels.push_back(static_cast<unsigned char>(value & 0xFF));
  }
  return pixels;
}

// Sub takes from each byte the same byte of the pixel to its left: two bytes
// back for 16-bit grey, three for 8-bit RGB; nothing for the first pixel.
// None keeps the bytes. A row of zeros is stored with None either way.
TEST(FilterRows, FiltersEachRowAsAsked) {
  const png_shape grey16 = {3, 3, 1, 16};
  const std::vector<unsigned char> pixels16 = {0x12, 0x34, 0x13, 0x00, 0x00, 0x13,  // row 0
                                               0,    0,    0,    0,    0,    0,     // row 1: zeros
                                               0x00, 0xFF, 0x01, 0x00, 0x01, 0x00};
  EXPECT_EQ(filter_rows(grey16, pixels16, row_filter::sub),
            (std::vector<unsigned char>{1, 0x12, 0x34, 0x01, 0xCC, 0xED, 0x13,  // 0x00 - 0x34 wraps
                                        0, 0,    0,    0,    0,    0,    0,     //
                                        1, 0x00, 0xFF, 0x01, 0x01, 0x00, 0x00}));
  EXPECT_EQ(filter_rows(grey16, pixels16, row_filter::none),
            (std::vector<unsigned char>{0, 0x12, 0x34, 0x13, 0x00, 0x00, 0x13,  //
                                        0, 0,    0,    0,    0,    0,    0,     //
                                        0, 0x00, 0xFF, 0x01, 0x00, 0x01, 0x00}));
  const png_shape rgb8 = {2, 1, 3, 8};
  EXPECT_EQ(filter_rows(rgb8, {10, 20, 30, 15, 10, 30}, row_filter::sub),
            (std::vector<unsigned char>{1, 10, 20, 30, 5, 246, 0}));
}

// Sub where its bytes have the lower entropy: on a smooth ramp. None on an
// image of zeros, where Sub's filter type bytes cost, and on a dim, uneven
// patch in a frame of zeros, whose steps down Sub would turn into bytes of
// 0xFF.
TEST(FilterRows, ChoosesTheFilterOfLowerEntropy) {
  const struct {
    const char* name;
    band_samples samples;
    row_filter filter;
  } cases[] = {
      {"ramp", image_of([](int s, int l) { return 300 * s + 7 * l; }), row_filter::sub},
      {"zeros", image_of([](int, int) { return 0; }), row_filter::none},
      {"dim patch", dim_patch(), row_filter::none},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_filter(BAND_IMAGE, big_endian(c.samples)), c.filter) << c.name;
}

// Does every encoder write a PNG of IHDR, IDAT and IEND that libpng reads
// back to exactly the samples, big-endian, and that pngcheck finds correct?
// The asymmetric image is filtered with Sub, the dim patch with None.
TEST(BandEncoder, EveryEncoderKeepsTheSamples) {
  test::scratch_dir dir;
  const libpng_encoder libpng;
  const deflate_encoder fastest(deflate_encoder::MIN_LEVEL);
  const deflate_encoder level2(2);
  const deflate_encoder smallest(deflate_encoder::MAX_LEVEL);
  const isal_encoder isal;
  std::vector<std::pair<const char*, const band_encoder*>> encoders = {
      {"libpng", &libpng}, {"level1", &fastest}, {"level2", &level2}, {"level12", &smallest}};
  // ISA-L, in the builds that have it: on its own, and fitted to a cube of
  // noisy bands, whose code must serve images quite unlike them (every byte
  // value, a frame of zeros). A cube of dim patches, whose images would be
  // mostly the code, is not fitted.
  const std::unique_ptr<band_encoder> fitted = isal.for_cube([](int band) {
    return image_of([band](int s, int l) {
      const auto h = static_cast<unsigned>(s) * 73856093u ^ static_cast<unsigned>(l) * 19349663u ^
                     static_cast<unsigned>(band) * 83492791u;
      return static_cast<int>(h % 3000u);
    });
  });
  if (isal_available()) {
    encoders.emplace_back("isal", &isal);
    ASSERT_NE(fitted, nullptr);
    encoders.emplace_back("isal fitted", fitted.get());
    EXPECT_EQ(isal.for_cube([](int) { return dim_patch(); }), nullptr);
  }
  EXPECT_EQ(compression_level("fastest").has_value(), isal_available());
  EXPECT_EQ(compression_name(FASTEST_COMPRESSION), "fastest");
  const std::pair<const char*, band_samples> images[] = {{"asymmetric", asymmetric_image()},
                                                         {"dim patch", dim_patch()}};
  for (const auto& [image, samples] : images) {
    for (const auto& [name, encoder] : encoders) {
      SCOPED_TRACE(std::string(image) + ", " + name);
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

// The 352 band images of a generated cube, converted in memory.
std::vector<band_samples> band_images(const test::scratch_dir& dir, const sample_cube_options& options) {
  dir.make_cube("cube.qub", options);
  calib_source calib(test::sample_calib_dir().string());
  memory_sink sink;
  conversion_request request{dir / "cube.qub", "", 1.0f, calib};
  request.sink = &sink;
  EXPECT_TRUE(convert_cube(request).converted());
  std::vector<band_samples> images;
  for (const auto& entry : sink.images()) images.push_back(entry.second);
  EXPECT_EQ(images.size(), 352u);
  return images;
}

// The band images of a cube as an archive holds it, and of the full-frame
// demo cube, total no more bytes with libdeflate than with libpng's
// defaults, and read back to libpng's pixels.
TEST(BandEncoder, DeflateFilesAreNoLargerThanLibpngs) {
  const struct {
    const char* name;
    sample_cube_options cube;
    int level;
  } cases[] = {
      {"archive-like, default", archive_like_cube(), DEFAULT_COMPRESSION},
      {"archive-like, fast", archive_like_cube(), FAST_COMPRESSION},
      {"demo, default", sample_cube_options(), DEFAULT_COMPRESSION},
  };
  const libpng_encoder libpng;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test::scratch_dir dir;
    const std::vector<band_samples> images = band_images(dir, c.cube);
    const deflate_encoder deflate(c.level);
    const auto decoded = [&dir](const std::vector<unsigned char>& png) {
      const std::string path = dir / "band.png";
      test::write_text(path, std::string(png.begin(), png.end()));
      png_uint_32 width = 0, height = 0;
      int depth = 0, colour = -1;
      return test::read_png_rows(path, width, height, depth, colour);
    };
    std::size_t libpng_bytes = 0;
    std::size_t deflate_bytes = 0;
    for (std::size_t band = 0; band < images.size(); ++band) {
      const std::vector<unsigned char> by_libpng = libpng.encode(images[band]);
      const std::vector<unsigned char> by_deflate = deflate.encode(images[band]);
      libpng_bytes += by_libpng.size();
      deflate_bytes += by_deflate.size();
      const auto rows = decoded(by_libpng);
      ASSERT_EQ(rows.size(), 64u) << "band " << band;
      ASSERT_EQ(decoded(by_deflate), rows) << "band " << band;
    }
    EXPECT_LE(deflate_bytes, libpng_bytes);
  }
}

}  // namespace
}  // namespace lamina
