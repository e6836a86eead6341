#include "output/band_writer.h"

#include <gtest/gtest.h>
#include <png.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <limits>
#include <set>
#include <vector>

#include "output/band_encoder.h"
#include "test_support.h"

namespace lamina {
namespace {

TEST(BandSample, ScalesByTenTruncatesAndCaps) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float value;
    std::uint16_t sample;
  } cases[] = {
      {6553.5f, 65535},                             // exactly the cap
      {6553.55f, 65535},                            // above it
      {6553.49f, 65534},                            // just below: truncated, not rounded
      {0.15f, 1},        {0.09f, 0},    {0.7f, 6},  // the float32 0.699999988 gives 6.99999988
      {466.0f, 4660},    {inf, 65535},  {std::nanf(""), 0},
      {-0.05f, 0},       {-6553.5f, 0}, {-inf, 0},  // negative values give 0, no wrap
  };
  for (const auto& c : cases) EXPECT_EQ(band_sample(c.value), c.sample) << c.value;
}

TEST(BandFileName, KeepsEverythingBeforeTheLastDotOfTheName) {
  const struct {
    const char* cube_path;
    const char* output_dir;
    int band;
    const char* name;
  } cases[] = {
      {"/data/cube.qub", "", 0, "/data/cube - [000] 0.35054.png"},
      {"/data/cube.qub", "", 96, "/data/cube - [096] 0.88421.png"},
      {"/data/cube.qub", "", 351, "/data/cube - [351] 5.10800.png"},
      {"/data/cube.qub", "out/", 0, "out/cube - [000] 0.35054.png"},
      {"a.b.qub", "", 0, "a.b - [000] 0.35054.png"},
      {"cube", "", 0, "cube - [000] 0.35054.png"},
      {"data.v2/cube", "", 0, "data.v2/cube - [000] 0.35054.png"},
      {"data.v2/cube", "images/", 0, "images/cube - [000] 0.35054.png"},
      // A lone separator counts as no output directory.
      {"data/cube.qub", "/", 0, "/data/cube - [000] 0.35054.png"},
      // The five entries stored with a sixth decimal, and the two closest.
      {"c.qub", "", 289, "c - [289] 4.08086.png"},
      {"c.qub", "", 314, "c - [314] 4.49951.png"},
      {"c.qub", "", 327, "c - [327] 4.71956.png"},
      {"c.qub", "", 336, "c - [336] 4.86940.png"},
      {"c.qub", "", 346, "c - [346] 5.04078.png"},
      {"c.qub", "", 350, "c - [350] 5.10680.png"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(band_file_name(c.cube_path, c.output_dir, c.band), c.name);
  }
}

// The image is 64 x 64 16-bit grey with only IHDR, IDAT and IEND; samples
// are stored big-endian; frame lines run down and samples across.
TEST(WriteBandImages, WritesBigEndianGreyscalePngs) {
  test::scratch_dir dir;
  spectral_frame frame;
  frame.at(3, 2, 5) = 466.0f;    // 4660 = 0x1234
  frame.at(63, 0, 5) = 6553.5f;  // 0xFFFF
  frame.at(0, 63, 5) = 0.1f;     // 1
  const libpng_encoder encoder;
  file_sink files(encoder);
  ASSERT_TRUE(write_band_images(frame, "cube.qub", dir.path().string() + "/", files).ok());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 352);

  const std::string path = dir / "cube - [005] 0.38790.png";
  const std::vector<std::string> types = test::chunk_types(test::read_bytes(path));
  ASSERT_GE(types.size(), 3u);
  EXPECT_EQ(types.front(), "IHDR");
  EXPECT_EQ(types.back(), "IEND");
  EXPECT_EQ(std::set<std::string>(types.begin() + 1, types.end() - 1), std::set<std::string>{"IDAT"});

  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = -1;
  const auto rows = test::read_png_rows(path, width, height, depth, colour);
  ASSERT_EQ(rows.size(), 64u);
  EXPECT_EQ(width, 64u);
  EXPECT_EQ(depth, 16);
  EXPECT_EQ(colour, PNG_COLOR_TYPE_GRAY);
  EXPECT_EQ(rows[2][6], 0x12);
  EXPECT_EQ(rows[2][7], 0x34);
  EXPECT_EQ(rows[0][126], 0xFF);
  EXPECT_EQ(rows[0][127], 0xFF);
  EXPECT_EQ(rows[63][0], 0x00);
  EXPECT_EQ(rows[63][1], 0x01);
  EXPECT_EQ(rows[2][4], 0x00);
  EXPECT_EQ(rows[2][5], 0x00);
}

int temporary_files(const std::filesystem::path& dir) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    count += entry.path().filename().string().rfind(".lamina-", 0) == 0;
  }
  return count;
}

// A band file that cannot be created stops the writer at that band, named
// with how it failed; the earlier bands stay complete, nothing later is
// kept and no temporary file is left: a folder of the band's name, a folder
// that is a file, a folder that does not exist. With several workers the
// bands they stored past the failed one are taken back.
TEST(WriteBandImages, StopsAtABandFileThatCannotBeCreated) {
  test::scratch_dir dir;
  test::write_text(dir / "a-file", "");
  const struct {
    const char* what;
    std::string output_dir;
    int band;
    int system_error;
  } cases[] = {
#ifdef _WIN32
      // Windows denies replacing a folder, and finds no folder inside a file.
      {"a folder of the band's name", dir.path().string() + "/", 100, EACCES},
      {"a folder that is a file", dir / "a-file/", 0, ENOENT},
#else
      {"a folder of the band's name", dir.path().string() + "/", 100, EISDIR},
      {"a folder that is a file", dir / "a-file/", 0, ENOTDIR},
#endif
      {"a missing folder", dir / "missing/", 0, ENOENT},
  };
  std::filesystem::create_directory(band_file_name("cube.qub", cases[0].output_dir, 100));
  const libpng_encoder encoder;
  file_sink files(encoder);
  for (const unsigned threads : {1u, 3u}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << ", " << threads << " workers");
      const band_write_result result =
          write_band_images(spectral_frame(), "cube.qub", c.output_dir, files, threads);
      const std::string blocked = band_file_name("cube.qub", c.output_dir, c.band);
      EXPECT_EQ(result.failed_band, c.band);
      ASSERT_TRUE(result.failure.has_value());
      EXPECT_NE(result.failure->step, file_step::writing);  // the file could not be made
      EXPECT_EQ(result.failure->path, blocked);
      EXPECT_EQ(result.failure->system_error, c.system_error);
      for (int band = 0; band < FRAME_BANDS; ++band) {
        const std::string path = band_file_name("cube.qub", c.output_dir, band);
        EXPECT_EQ(std::filesystem::is_regular_file(path), band < c.band) << band;
        if (band < c.band) std::filesystem::remove(path);
      }
    }
  }
  EXPECT_EQ(temporary_files(dir.path()), 0);
}

// The memory sink keeps every image's samples: those the file sink's PNGs
// hold.
TEST(WriteBandImages, MemorySinkHoldsTheSamplesOfTheFiles) {
  test::scratch_dir dir;
  const spectral_frame frame = test::numbered_frame();
  const libpng_encoder encoder;
  file_sink files(encoder);
  memory_sink memory;
  ASSERT_TRUE(write_band_images(frame, "cube.qub", dir.path().string() + "/", files).ok());
  ASSERT_TRUE(write_band_images(frame, "cube.qub", dir.path().string() + "/", memory).ok());
  const auto images = memory.images();
  ASSERT_EQ(images.size(), 352u);
  for (const auto& [path, samples] : images) {
    png_uint_32 width = 0, height = 0;
    int depth = 0, colour = 0;
    const auto rows = test::read_png_rows(path, width, height, depth, colour);
    ASSERT_EQ(rows.size(), 64u) << path;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const auto& row = rows[i / 64];
      ASSERT_EQ(samples[i], row[i % 64 * 2] << 8 | row[i % 64 * 2 + 1]) << path << " sample " << i;
    }
  }
}

// Images are written under a temporary name and renamed into place; the
// final files get 0666 less the umask, as a plain create would give them.
TEST(WriteBandImages, FinalFilesHaveTheUsualPermissions) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX file modes and the umask";
#else
  test::scratch_dir dir;
  const mode_t old_mask = umask(027);
  const libpng_encoder encoder;
  file_sink files(encoder);
  const band_write_result result =
      write_band_images(spectral_frame(), "cube.qub", dir.path().string() + "/", files);
  umask(old_mask);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(temporary_files(dir.path()), 0);
  struct stat info {};
  ASSERT_EQ(stat(band_file_name("cube.qub", dir.path().string() + "/", 351).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
#endif
}

}  // namespace
}  // namespace lamina
