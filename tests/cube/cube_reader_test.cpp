#include "cube/cube_reader.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"

namespace lamina {
namespace {

// A small swath at an offset whose every sample, line and band holds a
// different count, and whose background differs by line and band.
sample_cube_options asymmetric_swath() {
  sample_cube_options o;
  o.swath_width = 5;
  o.swath_height = 3;
  o.x_offset = 17;  // frame samples 16 to 20
  o.z_offset = 9;   // frame lines 8 to 10
  o.counts = [](int s, int l, int b) { return 1 + s + 10 * l + 100 * (b % 300); };
  o.background = [](int l, int b) { return 40000 + 400 * l + b; };
  return o;
}

TEST(ReadCore, PlacesTheSwathAndAddsTheIrBackground) {
  test::scratch_dir dir;
  const sample_cube_options o = asymmetric_swath();
  ASSERT_TRUE(write_sample_cube(dir / "c.qub", o));
  const test::loaded_cube cube = test::load_cube(dir / "c.qub");
  EXPECT_TRUE(cube.core.complete);

  for (int s = 0; s < FRAME_SAMPLES; ++s) {
    for (int l = 0; l < FRAME_LINES; ++l) {
      for (int b = 0; b < FRAME_BANDS; ++b) {
        const bool inside = s >= 16 && s <= 20 && l >= 8 && l <= 10;
        float expected = 0.0f;
        if (inside) {
          expected = static_cast<float>(o.counts(s - 16, l - 8, b));
          if (b >= VIS_BANDS) expected += static_cast<float>(o.background(l - 8, b));
        }
        ASSERT_EQ(cube.core.frame.at(s, l, b), expected) << s << "," << l << "," << b;
      }
    }
  }
  // Table rows count from the swath's first line; VIS bands and lines
  // outside the swath leave no entry (0).
  EXPECT_EQ(cube.core.background.at(0, 96), 40096);
  EXPECT_EQ(cube.core.background.at(2, 351), 40000 + 800 + 351);
  EXPECT_EQ(cube.core.background.at(1, 95), 0);
  EXPECT_EQ(cube.core.background.at(3, 200), 0);
}

TEST(ReadCore, DecodesSignedBigEndianSamplesAndDropsNegatives) {
  test::scratch_dir dir;
  sample_cube_options o;
  o.swath_width = 4;
  o.swath_height = 1;
  o.background_mode_ir = "ZERO_SUB";
  o.counts = [](int s, int, int) {
    const int values[] = {0x012C, 0x7FFF, -32768, -1};  // 300, 32767, 0x8000, 0xFFFF
    return values[s];
  };
  ASSERT_TRUE(write_sample_cube(dir / "c.qub", o));
  const test::loaded_cube cube = test::load_cube(dir / "c.qub");
  for (int b : {0, 200}) {
    EXPECT_EQ(cube.core.frame.at(0, 0, b), 300.0f);
    EXPECT_EQ(cube.core.frame.at(1, 0, b), 32767.0f);
    EXPECT_EQ(cube.core.frame.at(2, 0, b), 0.0f);
    EXPECT_EQ(cube.core.frame.at(3, 0, b), 0.0f);
  }
  // "ZERO_SUB": no background added, no table entry written (0).
  EXPECT_EQ(cube.core.background.at(0, 200), 0);
}

// The layout follows the suffix counts: wider sample suffixes and band-suffix
// areas, and none at all (then there is no background value: 0).
TEST(ReadCore, FollowsTheSuffixCounts) {
  struct suffix_case {
    int samples, bands;
    bool has_background;
  };
  for (const suffix_case c : {suffix_case{2, 4, true}, suffix_case{1, 0, true}, suffix_case{0, 3, false}}) {
    SCOPED_TRACE(testing::Message() << "SUFFIX_ITEMS (" << c.samples << "," << c.bands << ",0)");
    test::scratch_dir dir;
    sample_cube_options o = asymmetric_swath();
    o.suffix_samples = c.samples;
    o.suffix_bands = c.bands;
    ASSERT_TRUE(write_sample_cube(dir / "c.qub", o));
    const test::loaded_cube cube = test::load_cube(dir / "c.qub");
    EXPECT_TRUE(cube.core.complete);
    const int background = c.has_background ? o.background(2, 300) : 0;
    EXPECT_EQ(cube.core.frame.at(20, 10, 300), static_cast<float>(o.counts(4, 2, 300) + background));
    EXPECT_EQ(cube.core.frame.at(16, 10, 95), static_cast<float>(o.counts(0, 2, 95)));
  }
}

// A swath of no sample still has its band rows' suffixes: the background
// values are recorded and nothing lands in the frame.
TEST(ReadCore, SwathWithoutSamplesReadsOnlyTheSuffixes) {
  test::scratch_dir dir;
  sample_cube_options o = asymmetric_swath();
  o.swath_width = 0;
  ASSERT_TRUE(write_sample_cube(dir / "c.qub", o));
  const test::loaded_cube cube = test::load_cube(dir / "c.qub");
  EXPECT_TRUE(cube.core.complete);
  EXPECT_EQ(cube.core.background.at(2, 351), o.background(2, 351));
  EXPECT_EQ(cube.core.frame.at(16, 8, 200), 0.0f);
}

std::int64_t core_start(const std::string& path) {
  return (test::load_cube(path).label.qube_record - 1) * LABEL_RECORD_BYTES;
}

// A file that ends inside the core: missing samples read as 0, and suffix
// bytes beyond the end keep the values of the last suffix read.
TEST(ReadCore, ShortFileKeepsTheLastSuffixBytes) {
  test::scratch_dir dir;
  sample_cube_options o;
  o.swath_width = 2;
  o.swath_height = 2;
  o.suffix_bands = 0;
  o.counts = [](int s, int l, int b) { return 1000 + 10 * s + l + 2 * b; };
  o.background = [](int l, int b) { return ((b + l) & 0xFF) << 8 | ((3 * b + l) & 0xFF); };
  const std::string path = dir / "c.qub";
  ASSERT_TRUE(write_sample_cube(path, o));
  // Each band row is 2 x 2 bytes of samples and 4 of suffix. Cut line 1 in
  // band 100's suffix, after its third byte.
  const std::int64_t row = 8;
  std::filesystem::resize_file(path,
                               static_cast<std::uintmax_t>(core_start(path) + 352 * row + 100 * row + 4 + 3));

  const test::loaded_cube cube = test::load_cube(path);
  EXPECT_FALSE(cube.core.complete);
  EXPECT_EQ(cube.core.frame.at(1, 1, 99), static_cast<float>(o.counts(1, 1, 99) + o.background(1, 99)));
  // Band 100 of line 1: the high background byte is its own (0x65), the low
  // one band 99's (0x2A).
  const int mixed = 0x652A;
  EXPECT_EQ(cube.core.background.at(1, 100), mixed);
  EXPECT_EQ(cube.core.frame.at(0, 1, 100), static_cast<float>(o.counts(0, 1, 100) + mixed));
  // Later rows: samples 0, background as last read.
  EXPECT_EQ(cube.core.frame.at(0, 1, 101), static_cast<float>(mixed));
  EXPECT_EQ(cube.core.frame.at(1, 1, 351), static_cast<float>(mixed));
}

// The unused items of a sample suffix are part of what is read: a file cut
// among them is incomplete.
TEST(ReadCore, CutInsideUnusedSuffixItemsIsReported) {
  test::scratch_dir dir;
  sample_cube_options o = asymmetric_swath();
  o.suffix_samples = 2;
  o.suffix_bands = 0;
  const std::string path = dir / "c.qub";
  ASSERT_TRUE(write_sample_cube(path, o));
  const std::int64_t line_bytes = 352 * (5 * 2 + 8);
  std::filesystem::resize_file(path, static_cast<std::uintmax_t>(core_start(path) + 3 * line_bytes - 1));
  const test::loaded_cube cube = test::load_cube(path);
  EXPECT_FALSE(cube.core.complete);
  EXPECT_EQ(cube.core.frame.at(20, 10, 351), static_cast<float>(o.counts(4, 2, 351) + o.background(2, 351)));
}

TEST(ReadCore, MissingBandSuffixAreaAfterTheLastLineIsNotReported) {
  test::scratch_dir dir;
  sample_cube_options o = asymmetric_swath();
  const std::string path = dir / "c.qub";
  ASSERT_TRUE(write_sample_cube(path, o));
  const std::int64_t line_bytes = 352 * (5 * 2 + 4) + (4 * 5 + 4) * 4;
  std::filesystem::resize_file(path, static_cast<std::uintmax_t>(core_start(path) + 3 * line_bytes - 1));
  EXPECT_TRUE(test::load_cube(path).core.complete);
  std::filesystem::resize_file(
      path, static_cast<std::uintmax_t>(core_start(path) + 3 * line_bytes - (4 * 5 + 4) * 4 - 1));
  EXPECT_FALSE(test::load_cube(path).core.complete);
}

}  // namespace
}  // namespace lamina
