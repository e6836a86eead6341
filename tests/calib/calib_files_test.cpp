#include "calib/calib_files.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "cube/frame.h"
#include "test_support.h"

namespace lamina {
namespace {

// A file of `size` bytes: label filler up to the offset, then values whose
// first two are 1.5 and -2 in little-endian order.
void write_calib_file(const std::string& path, std::int64_t offset, std::int64_t size) {
  std::string bytes(static_cast<std::size_t>(size), '\0');
  // Read as little-endian words these are 0x3FC00000 and 0xC0000000, so a load with the wrong byte
  // order fails the value checks.
  const unsigned char first[] = {0x00, 0x00, 0xC0, 0x3F, 0x00, 0x00, 0x00, 0xC0};
  for (std::int64_t i = 0; i < offset && i < size; ++i) bytes[static_cast<std::size_t>(i)] = ' ';
  // The second condition stops the pattern at the end of the file, so a small size never writes
  // past the string.
  for (std::size_t i = 0; i < sizeof first && offset + static_cast<std::int64_t>(i) < size; ++i) {
    bytes[static_cast<std::size_t>(offset) + i] = static_cast<char>(first[i]);
  }
  // The temporary stream closes at the end of the statement, so the bytes are on disk before the
  // next load.
  std::ofstream(path, std::ios::binary) << bytes;
}

// Each file is read from its own offset, little-endian; a missing file and
// one that lacks a single byte of its block are told apart.
TEST(CalibSource, LoadsEachFileFromItsOffset) {
  test::scratch_dir dir;
  calib_source calib(dir.path().string());
  for (int index = 0; index < CALIB_FILE_COUNT; ++index) {
    const auto file = static_cast<calib_file>(index);
    const calib_file_layout& layout = layout_of(file);
    SCOPED_TRACE(layout.name);
    const std::string path = dir / layout.name;
    const std::int64_t size = layout.offset + static_cast<std::int64_t>(layout.value_count()) * 4;

    calib_block block = calib.load(file);
    EXPECT_EQ(block.status, calib_status::not_opened);
    EXPECT_EQ(block.path, path);

    write_calib_file(path, layout.offset, size - 1);
    EXPECT_EQ(calib.load(file).status, calib_status::too_short);

    write_calib_file(path, layout.offset, size);
    block = calib.load(file);
    ASSERT_EQ(block.status, calib_status::loaded);
    ASSERT_EQ(block.values->size(), layout.value_count());
    EXPECT_EQ((*block.values)[0], 1.5f);
    EXPECT_EQ((*block.values)[1], -2.0f);
    EXPECT_EQ((*block.values)[block.values->size() - 1], 0.0f);
    std::filesystem::remove(path);
  }
}

TEST(CalibSource, KeepsLoadedBlocksWhenAsked) {
  test::scratch_dir dir;
  const calib_file_layout& layout = layout_of(calib_file::vis_lowres_dark_model);
  write_calib_file(dir / layout.name, 0, static_cast<std::int64_t>(layout.value_count()) * 4);

  calib_source kept(dir.path().string(), true);
  calib_source fresh(dir.path().string());
  const calib_block first = kept.load(calib_file::vis_lowres_dark_model);
  const calib_block fresh_first = fresh.load(calib_file::vis_lowres_dark_model);
  std::filesystem::remove(dir / layout.name);
  // The file is gone by now, so only a source that held on to its earlier block can still return
  // these values.
  EXPECT_EQ(kept.load(calib_file::vis_lowres_dark_model).values, first.values);
  EXPECT_EQ(fresh.load(calib_file::vis_lowres_dark_model).status, calib_status::not_opened);
  EXPECT_EQ(fresh_first.status, calib_status::loaded);
}

// The frame-order block holds each value where the frame holds its value,
// for every file of one value per frame value; it is kept as the block is,
// and a value provided later replaces it.
TEST(CalibSource, LaysFrameSizedBlocksOutAsTheFrame) {
  std::vector<float> values(spectral_frame::VALUE_COUNT);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i);
  calib_source calib("", true);
  for (const calib_file file :
       {calib_file::ir_flatfield, calib_file::vis_perf, calib_file::ir_perf, calib_file::solar}) {
    SCOPED_TRACE(layout_of(file).name);
    calib.provide(file, values);
    const calib_block block = calib.load_frame_order(file);
    ASSERT_EQ(block.status, calib_status::loaded);
    ASSERT_EQ(block.values->size(), values.size());
    for (const auto& [b, l, s] : {std::array<int, 3>{0, 0, 0},
                                  {1, 0, 0},
                                  {0, 1, 0},
                                  {0, 0, 1},
                                  {FRAME_BANDS - 1, FRAME_LINES - 1, FRAME_SAMPLES - 1},
                                  {200, 17, 42}}) {
      const std::size_t by_band =
          (static_cast<std::size_t>(b) * FRAME_LINES + static_cast<std::size_t>(l)) * FRAME_SAMPLES +
          static_cast<std::size_t>(s);
      EXPECT_EQ((*block.values)[spectral_frame::index(s, l, b)], values[by_band])
          << b << " " << l << " " << s;
    }
    EXPECT_EQ(calib.load_frame_order(file).values, block.values);
    values[0] = -1.0f;
    calib.provide(file, values);
    EXPECT_EQ((*calib.load_frame_order(file).values)[0], -1.0f);
    values[0] = 0.0f;
  }
  EXPECT_THROW(calib.load_frame_order(calib_file::vis_flatfield), std::logic_error);
}

}  // namespace
}  // namespace lamina
