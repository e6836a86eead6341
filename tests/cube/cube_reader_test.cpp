#include "cube/cube_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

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
  EXPECT_EQ(cube.core.quality.size(), 0u);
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

// The asymmetric swath with a special or negative count at some positions.
sample_cube_options swath_with_flagged_counts() {
  sample_cube_options o = asymmetric_swath();
  o.counts = [](int s, int l, int b) {
    if (l == 0 && b == 0) {
      const int values[] = {-8192, -32767, -32766, -32764, -32765};
      return values[s];
    }
    if (l == 1 && b == 200 && s < 4) {
      const int values[] = {-1, -32768, -8191, 4095};
      return values[s];
    }
    if (l == 2 && b == 351 && s == 4) return 32767;
    if (l == 2 && b == 95 && s == 3) return 0;
    return 1 + s + 10 * l + 100 * (b % 300);
  };
  return o;
}

// The frame value that lamina gives a count: negative ones read as 0, and
// IR bands get the background added.
float frame_value(const sample_cube_options& o, int s, int l, int b) {
  const int count = o.counts(s, l, b);
  return static_cast<float>(std::max(count, 0) + (b >= VIS_BANDS ? o.background(l, b) : 0));
}

// Every position's flag, compared with `expected`, through at() and through
// the band-major layout of data().
void expect_quality(const swath_quality& quality, int width, int height,
                    const std::function<std::uint8_t(int s, int l, int b)>& expected) {
  ASSERT_EQ(quality.width(), width);
  ASSERT_EQ(quality.height(), height);
  ASSERT_EQ(quality.size(), static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 352);
  for (int b = 0; b < FRAME_BANDS; ++b) {
    for (int l = 0; l < height; ++l) {
      for (int s = 0; s < width; ++s) {
        const std::uint8_t flag = expected(s, l, b);
        ASSERT_EQ(quality.at(s, l, b), flag) << s << "," << l << "," << b;
        ASSERT_EQ(quality.data()[(static_cast<std::size_t>(b) * height + l) * width + s], flag);
      }
    }
  }
}

TEST(CoreQuality, FlagsEachKindOfCountAndLeavesTheFrame) {
  test::scratch_dir dir;
  const sample_cube_options o = swath_with_flagged_counts();
  ASSERT_TRUE(write_sample_cube(dir / "c.qub", o));
  const test::loaded_cube cube = test::load_cube(dir / "c.qub");
  EXPECT_TRUE(cube.core.complete);

  expect_quality(cube.core.quality, 5, 3, [](int s, int l, int b) -> std::uint8_t {
    if (l == 0 && b == 0) {
      const std::uint8_t flags[] = {QUALITY_NULL, QUALITY_LOW_SATURATION, QUALITY_LOW_SATURATION,
                                    QUALITY_HIGH_SATURATION, QUALITY_HIGH_SATURATION};
      return flags[s];
    }
    if (l == 1 && b == 200 && s < 3) return QUALITY_CLIPPED;
    return QUALITY_VALID;
  });
  for (int s = 0; s < 5; ++s) {
    for (int l = 0; l < 3; ++l) {
      for (int b = 0; b < FRAME_BANDS; ++b) {
        ASSERT_EQ(cube.core.frame.at(16 + s, 8 + l, b), frame_value(o, s, l, b)) << s << "," << l << "," << b;
      }
    }
  }
  EXPECT_EQ(cube.core.frame.at(16, 8, 0), 0.0f);
  EXPECT_EQ(cube.core.frame.at(17, 9, 200), static_cast<float>(o.background(1, 200)));
}

// A copy of the cube at `from` with `lines` added to the end of its label,
// before END: the core moves one record on.
void relabel(const std::string& from, const std::string& to, const std::string& lines) {
  std::ifstream in(from, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const test::loaded_cube cube = test::load_cube(from);
  const auto core_start = static_cast<std::size_t>(cube.label.qube_record - 1) * LABEL_RECORD_BYTES;
  std::string label = bytes.substr(0, core_start);
  const std::size_t record_line = label.find("^QUBE");
  const std::size_t end_line = label.rfind("\r\nEND\r\n");
  ASSERT_NE(record_line, std::string::npos);
  ASSERT_NE(end_line, std::string::npos);
  label.insert(end_line + 2, lines);
  label.replace(record_line, label.find('\r', record_line) - record_line,
                "^QUBE = " + std::to_string(cube.label.qube_record + 1));
  ASSERT_LE(label.size(), core_start + LABEL_RECORD_BYTES);
  label.resize(core_start + LABEL_RECORD_BYTES, ' ');
  test::write_text(to, label + bytes.substr(core_start));
}

// The label's own special values replace the usual ones; a value outside the
// 16-bit range matches no count, and a positive one flags the count without
// changing the frame.
TEST(CoreQuality, FollowsTheLabelsSpecialValues) {
  test::scratch_dir dir;
  const sample_cube_options o = swath_with_flagged_counts();
  ASSERT_TRUE(write_sample_cube(dir / "plain.qub", o));
  relabel(dir / "plain.qub", dir / "c.qub",
          "CORE_NULL = -1\r\nCORE_LOW_REPR_SATURATION = -8191\r\nCORE_LOW_INSTR_SATURATION = 70000\r\n"
          "CORE_HIGH_REPR_SATURATION = 4095\r\nCORE_HIGH_INSTR_SATURATION = 32767\r\n");
  const test::loaded_cube plain = test::load_cube(dir / "plain.qub");
  const test::loaded_cube cube = test::load_cube(dir / "c.qub");
  EXPECT_EQ(cube.label.core_null, -1);
  EXPECT_EQ(cube.label.core_low_instr_saturation, 70000);
  EXPECT_TRUE(cube.core.complete);

  expect_quality(cube.core.quality, 5, 3, [](int s, int l, int b) -> std::uint8_t {
    if (l == 0 && b == 0) return QUALITY_CLIPPED;  // the usual codes mean nothing here
    if (l == 1 && b == 200) {
      const std::uint8_t flags[] = {QUALITY_NULL, QUALITY_CLIPPED, QUALITY_LOW_SATURATION,
                                    QUALITY_HIGH_SATURATION, QUALITY_VALID};
      return flags[s];
    }
    if (l == 2 && b == 351 && s == 4) return QUALITY_HIGH_SATURATION;
    return QUALITY_VALID;
  });
  for (int s = 0; s < FRAME_SAMPLES; ++s) {
    for (int l = 0; l < FRAME_LINES; ++l) {
      for (int b = 0; b < FRAME_BANDS; ++b) {
        ASSERT_EQ(cube.core.frame.at(s, l, b), plain.core.frame.at(s, l, b)) << s << "," << l << "," << b;
      }
    }
  }
  EXPECT_EQ(cube.core.frame.at(19, 9, 200), static_cast<float>(4095 + o.background(1, 200)));
}

// One value with two meanings takes the first of null, low and high
// saturation.
TEST(CoreQuality, SharedSpecialValueTakesTheFirstMeaning) {
  struct sharing {
    const char* line;
    int band;  // whose count has the two meanings
    std::uint8_t flag;
  };
  for (const sharing c : {sharing{"CORE_NULL = -32764\r\n", 0, QUALITY_NULL},
                          sharing{"CORE_LOW_INSTR_SATURATION = -32765\r\n", 1, QUALITY_LOW_SATURATION},
                          sharing{"CORE_HIGH_REPR_SATURATION = -32767\r\n", 2, QUALITY_LOW_SATURATION}}) {
    SCOPED_TRACE(c.line);
    test::scratch_dir dir;
    sample_cube_options o = asymmetric_swath();
    o.swath_width = 1;
    o.swath_height = 1;
    o.counts = [](int, int, int b) {
      const int values[] = {-32764, -32765, -32767};
      return b < 3 ? values[b] : 7;
    };
    ASSERT_TRUE(write_sample_cube(dir / "plain.qub", o));
    relabel(dir / "plain.qub", dir / "c.qub", c.line);
    const test::loaded_cube cube = test::load_cube(dir / "c.qub");
    EXPECT_EQ(cube.core.quality.at(0, 0, c.band), c.flag);
    EXPECT_EQ(cube.core.quality.at(0, 0, 3), QUALITY_VALID);
  }
}

// A file cut inside a sample: the sample whose second byte is missing, and
// every later one, is missing, even when the byte that is there would make it
// negative; the samples before keep their flags.
TEST(CoreQuality, CutInsideASampleMarksTheRestMissing) {
  test::scratch_dir dir;
  sample_cube_options o;
  o.swath_width = 3;
  o.swath_height = 2;
  o.suffix_bands = 0;
  o.counts = [](int s, int l, int b) {
    if (l == 1 && b == 100) {
      const int values[] = {-8192, -32767, -1};
      return values[s];
    }
    return 1000 + 10 * s + l + 2 * b;
  };
  o.background = [](int l, int b) { return 50 + l + b; };
  const std::string path = dir / "c.qub";
  ASSERT_TRUE(write_sample_cube(path, o));
  // Band rows of 3 x 2 bytes of samples and 4 of suffix: cut line 1 in band
  // 100 after the high byte (0x80) of its sample 1.
  const std::int64_t row = 10;
  const std::int64_t core_start = (test::load_cube(path).label.qube_record - 1) * LABEL_RECORD_BYTES;
  std::filesystem::resize_file(path, static_cast<std::uintmax_t>(core_start + 352 * row + 100 * row + 3));

  const test::loaded_cube cube = test::load_cube(path);
  EXPECT_FALSE(cube.core.complete);
  expect_quality(cube.core.quality, 3, 2, [](int s, int l, int b) -> std::uint8_t {
    if (l == 0 || b < 100) return QUALITY_VALID;
    if (b == 100 && s == 0) return QUALITY_NULL;
    return QUALITY_MISSING;
  });
  EXPECT_EQ(cube.core.frame.at(0, 1, 99), static_cast<float>(o.counts(0, 1, 99) + o.background(1, 99)));
  EXPECT_EQ(cube.core.frame.at(0, 1, 100), static_cast<float>(o.background(1, 99)));
  EXPECT_EQ(cube.core.frame.at(1, 1, 100), static_cast<float>(o.background(1, 99)));
  EXPECT_EQ(cube.core.frame.at(2, 1, 351), static_cast<float>(o.background(1, 99)));
}

// Asked for, the stored counts come as the file holds them, signed and in
// the flags' band-major order: negative ones and the special values kept
// (the frame holds 0 or the count plus the background), 0 where the file
// ends. The frame and the flags are those of a read that does not ask.
TEST(ReadCore, HandsOverTheStoredCountsWhenAsked) {
  test::scratch_dir dir;
  const sample_cube_options o = swath_with_flagged_counts();
  const std::string path = dir / "c.qub";
  ASSERT_TRUE(write_sample_cube(path, o));
  // Rows of 5 x 2 bytes of samples and 4 of suffix, lines ending with a
  // band-suffix area of (5 + 1) x 4 x 4 bytes: cut line 2 in band 300 after
  // the high byte of its sample 2.
  const std::int64_t row = 14;
  const std::int64_t line_bytes = 352 * row + 6 * 4 * 4;
  std::filesystem::resize_file(
      path, static_cast<std::uintmax_t>(core_start(path) + 2 * line_bytes + 300 * row + 5));
  const test::loaded_cube plain = test::load_cube(path);

  std::FILE* file = std::fopen(path.c_str(), "rb");
  ASSERT_NE(file, nullptr);
  cube_label label;
  read_label(file, label);
  std::vector<std::int16_t> counts = {1, 2, 3};  // replaced whole
  const cube_core core = read_core(file, label, &counts);
  std::fclose(file);

  EXPECT_FALSE(core.complete);
  ASSERT_EQ(counts.size(), static_cast<std::size_t>(5) * 3 * FRAME_BANDS);
  for (int b = 0; b < FRAME_BANDS; ++b) {
    for (int l = 0; l < 3; ++l) {
      for (int s = 0; s < 5; ++s) {
        const bool missing = l == 2 && (b > 300 || (b == 300 && s >= 2));
        const int expected = missing ? 0 : o.counts(s, l, b);
        ASSERT_EQ(counts[(static_cast<std::size_t>(b) * 3 + l) * 5 + s], expected)
            << s << "," << l << "," << b;
        ASSERT_EQ(core.quality.at(s, l, b), plain.core.quality.at(s, l, b)) << s << "," << l << "," << b;
      }
    }
  }
  EXPECT_EQ(counts[0], -8192);                       // sample 0, line 0, band 0: CORE_NULL
  EXPECT_EQ(counts[(200 * 3 + 1) * 5 + 1], -32768);  // the lowest count
  EXPECT_EQ(core.frame.at(17, 9, 200), plain.core.frame.at(17, 9, 200));
  for (int s = 0; s < FRAME_SAMPLES; ++s) {
    for (int l = 0; l < FRAME_LINES; ++l) {
      for (int b = 0; b < FRAME_BANDS; ++b) {
        ASSERT_EQ(core.frame.at(s, l, b), plain.core.frame.at(s, l, b)) << s << "," << l << "," << b;
      }
    }
  }
}

// A cube's bytes read by the caller give what the file gives: the same
// label, refusal, frame, background, flags and counts, for a whole file and
// for files cut anywhere (in the label, in a sample, in a suffix, in the
// band-suffix area), and for a label whose core starts past the end.
TEST(ReadCubeBytes, ReadsWhatTheFileReads) {
  test::scratch_dir dir;
  const std::string whole = dir / "whole.qub";
  ASSERT_TRUE(write_sample_cube(whole, swath_with_flagged_counts()));
  const std::int64_t start = core_start(whole);
  const std::int64_t size = static_cast<std::int64_t>(std::filesystem::file_size(whole));
  const std::vector<unsigned char> whole_bytes = test::read_bytes(whole);
  std::string far_core(whole_bytes.begin(), whole_bytes.end());
  const std::size_t qube = far_core.find("^QUBE");
  ASSERT_NE(qube, std::string::npos);
  far_core.replace(far_core.find('=', qube) + 1, 0, " 9999");  // ^QUBE = 9999<old digits>
  const std::string far = dir / "far.qub";
  test::write_text(far, far_core);

  const std::int64_t row = 14;  // 5 samples of 2 bytes, a suffix item
  const struct {
    const char* name;
    std::string path;
    std::int64_t keep;  // bytes kept of the file, -1 for all
  } cases[] = {
      {"whole", whole, -1},
      {"empty", whole, 0},
      {"in the label", whole, 300},
      {"at the core", whole, start},
      {"in a sample", whole, start + 200 * row + 4},
      {"in a suffix", whole, start + 351 * row + 13},
      {"in the band suffixes", whole, size - 7},
      {"core past the end", far, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<unsigned char> memory = test::read_bytes(c.path);
    if (c.keep >= 0) memory.resize(static_cast<std::size_t>(c.keep));
    const std::string cut = dir / "cut.qub";
    test::write_text(cut, std::string(memory.begin(), memory.end()));
    std::vector<std::int16_t> file_counts, memory_counts;
    const cube_file from_file = read_cube_file(cut, &file_counts);
    const cube_file from_memory = read_cube_bytes(memory.data(), memory.size(), &memory_counts);

    ASSERT_FALSE(from_file.failure);
    EXPECT_FALSE(from_memory.failure);
    EXPECT_EQ(from_memory.refusal, from_file.refusal);
    EXPECT_EQ(from_memory.label.end_found, from_file.label.end_found);
    EXPECT_EQ(from_memory.label.qube_record, from_file.label.qube_record);
    ASSERT_EQ(from_memory.core.has_value(), from_file.core.has_value());
    if (!from_file.core) continue;
    const cube_core& a = *from_file.core;
    const cube_core& b = *from_memory.core;
    EXPECT_EQ(b.complete, a.complete);
    EXPECT_EQ(memory_counts, file_counts);
    ASSERT_EQ(b.quality.size(), a.quality.size());
    EXPECT_TRUE(std::equal(a.quality.data(), a.quality.data() + a.quality.size(), b.quality.data()));
    for (int s = 0; s < FRAME_SAMPLES; ++s) {
      for (int l = 0; l < FRAME_LINES; ++l) {
        ASSERT_TRUE(
            std::equal(a.frame.bands_at(s, l), a.frame.bands_at(s, l) + FRAME_BANDS, b.frame.bands_at(s, l)))
            << s << "," << l;
      }
    }
    for (int l = 0; l < 3; ++l) {
      for (int band = VIS_BANDS; band < FRAME_BANDS; ++band)
        ASSERT_EQ(b.background.at(l, band), a.background.at(l, band)) << l << "," << band;
    }
  }
}

}  // namespace
}  // namespace lamina
