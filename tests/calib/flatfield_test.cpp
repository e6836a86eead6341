/*
 * Exercises the two flat field stages: VIS multiplies the whole frame, IR divides the swath alone.
 * The first test lets the load fail and reads the chosen file from the path in the outcome. The
 * others hand made-up values to calib_source with provide, so they need no files on disk. In the
 * window tests the flat encodes its own position, so a single product or quotient shows which line
 * and sample of the flat was applied.
 */
#include "calib/flatfield.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "test_support.h"

namespace lamina {
namespace {

// A flat field whose value names its own position: 1 + line x samples +
// sample (the band does not enter, to stay exact in float32).
std::vector<float> position_flat(calib_file file, int lines, int samples) {
  std::vector<float> flat(layout_of(file).value_count());
  for (std::size_t i = 0; i < flat.size(); ++i) {
    const std::size_t in_band = i % (static_cast<std::size_t>(lines) * samples);
    flat[i] = static_cast<float>(1 + in_band);
  }
  return flat;
}

// The file each sampling mode text selects, named by the outcome of a
// missing file.
TEST(Flatfield, ChoosesTheFileFromTheSamplingMode) {
  // The quotes count. For VIS, text without a quoted NORMAL selects the HI-RES file, even when it
  // is empty. IR takes NORMAL when both quoted names are present, and does nothing when neither
  // is.
  const struct {
    const char* mode;
    bool vis;
    const char* file;  // nullptr: the stage does nothing
  } cases[] = {
      {"\"NORMAL\"", true, "vis_flatfield.qub"},
      {" \"NORMAL\"", true, "vis_flatfield.qub"},
      {"\"HI-RES\"", true, "vis_hires_flatfield.qub"},
      {"", true, "vis_hires_flatfield.qub"},
      {"NORMAL", true, "vis_hires_flatfield.qub"},
      {"\"NORMAL\"", false, "ir_flatfield.qub"},
      {"\"HI-RES\"\"NORMAL\"", false, "ir_flatfield.qub"},
      {"\"HI-RES\"", false, "ir_hires_flatfield.qub"},
      {"\"N/A\"", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    cube_label label = test::test_label();
    (c.vis ? label.sampling_mode_vis : label.sampling_mode_ir) = c.mode;
    calib_source calib("nowhere");
    spectral_frame frame = test::numbered_frame();
    const stage_outcome outcome =
        c.vis ? apply_vis_flatfield(frame, label, calib) : apply_ir_flatfield(frame, label, calib);
    EXPECT_EQ(outcome.status, c.file == nullptr ? stage_status::not_needed : stage_status::not_opened);
    EXPECT_EQ(outcome.path, c.file == nullptr ? "" : test::native("nowhere/") + c.file);
    // A failed or skipped stage must leave the frame as it was, so a sample from the stage's own
    // channel is compared with a fresh frame.
    EXPECT_EQ(frame.at(7, 8, c.vis ? 9 : 200), test::numbered_frame().at(7, 8, c.vis ? 9 : 200));
  }
}

// VIS multiplies all 64 x 64 positions; the HI-RES window starts at line
// 2 x (z_offset + swath_height / 2), sample 2 x (x_offset + swath_width / 2).
TEST(Flatfield, VisMultipliesThroughItsWindow) {
  const struct {
    const char* mode;
    int width, height, x, z;
    int first_line, first_sample, plane;
  } cases[] = {
      {"\"NORMAL\"", 13, 5, 10, 3, 0, 0, 64},
      {"\"HI-RES\"", 64, 64, 0, 0, 64, 64, 192},
      {"\"HI-RES\"", 13, 5, 10, 3, 10, 32, 192},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " " << c.width << "x" << c.height);
    cube_label label = test::test_label(c.width, c.height, c.x, c.z);
    label.sampling_mode_vis = c.mode;
    const calib_file file = c.plane == 64 ? calib_file::vis_flatfield : calib_file::vis_hires_flatfield;
    calib_source calib("calib");
    calib.provide(file, position_flat(file, c.plane, c.plane));
    spectral_frame frame;
    // Bands 0 and 95 are the ends of the VIS range and 96 is the first IR band, which must keep
    // its value.
    for (int b : {0, 95, 96}) {
      frame.at(0, 0, b) = 2.0f;
      frame.at(63, 62, b) = 0.5f;
    }
    EXPECT_EQ(apply_vis_flatfield(frame, label, calib).status, stage_status::ran);
    for (int b : {0, 95}) {
      EXPECT_EQ(frame.at(0, 0, b), 2.0f * (1 + c.first_line * c.plane + c.first_sample));
      // In the last case this is 0.5 x (1 + 72 x 192 + 95) = 6960. The position lies outside that
      // 13 x 5 swath, which shows that VIS ignores the swath's edges.
      EXPECT_EQ(frame.at(63, 62, b), 0.5f * (1 + (c.first_line + 62) * c.plane + c.first_sample + 63));
    }
    EXPECT_EQ(frame.at(0, 0, 96), 2.0f);
  }
}

// IR divides the swath only; the HI-RES file (128 samples a line) gives
// frame sample x_offset + j its sample swath_width / 2 + 2 x x_offset + j.
TEST(Flatfield, IrDividesTheSwathThroughItsWindow) {
  // There is no first line here because a frame line uses the flat line of the same number in both
  // modes. The last case starts at sample 13 / 2 + 2 x 10 = 26.
  const struct {
    const char* mode;
    int width, height, x, z;
    int first_sample, samples;
  } cases[] = {
      {"\"NORMAL\"", 64, 12, 0, 20, 0, 64},
      {"\"NORMAL\"", 13, 5, 10, 3, 10, 64},
      {"\"HI-RES\"", 64, 64, 0, 0, 32, 128},
      {"\"HI-RES\"", 13, 5, 10, 3, 26, 128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " " << c.width << "x" << c.height);
    cube_label label = test::test_label(c.width, c.height, c.x, c.z);
    label.sampling_mode_ir = c.mode;
    const calib_file file = c.samples == 64 ? calib_file::ir_flatfield : calib_file::ir_hires_flatfield;
    calib_source calib("calib");
    calib.provide(file, position_flat(file, 64, c.samples));
    spectral_frame frame;
    const int last_s = c.x + c.width - 1;
    const int last_l = c.z + c.height - 1;
    for (int b : {95, 96, 351}) {
      for (int s : {c.x, last_s, c.x - 1, last_s + 1}) {
        for (int l : {c.z, last_l, c.z - 1, last_l + 1}) {
          // A swath that touches the frame's edge has no neighbour on that side, so those
          // positions are skipped here and in the checks below.
          if (s >= 0 && s < 64 && l >= 0 && l < 64) frame.at(s, l, b) = 1e6f;
        }
      }
    }
    EXPECT_EQ(apply_ir_flatfield(frame, label, calib).status, stage_status::ran);
    for (int b : {96, 351}) {
      // The quotient is formed in double and rounded to float once. For the last case the divisor
      // is 1 + 3 x 128 + 26 = 411.
      EXPECT_EQ(frame.at(c.x, c.z, b), static_cast<float>(1e6 / (1 + c.z * c.samples + c.first_sample)));
      // The flat advances one sample per frame sample even in HI-RES mode: the last case divides
      // by 1 + 7 x 128 + 26 + 12 = 935.
      EXPECT_EQ(frame.at(last_s, last_l, b),
                static_cast<float>(1e6 / (1 + last_l * c.samples + c.first_sample + c.width - 1)));
      if (c.z > 0) {
        EXPECT_EQ(frame.at(c.x, c.z - 1, b), 1e6f);
      }
      if (last_s < 63) {
        EXPECT_EQ(frame.at(last_s + 1, last_l, b), 1e6f);
      }
      if (last_l < 63) {
        EXPECT_EQ(frame.at(c.x, last_l + 1, b), 1e6f);
      }
    }
    EXPECT_EQ(frame.at(c.x, c.z, 95), 1e6f);
  }
}

// Zero flat values follow IEEE arithmetic.
TEST(Flatfield, ZeroValuesGiveInfinitiesAndNan) {
  calib_source calib("calib");
  calib.provide(calib_file::vis_flatfield, std::vector<float>(96 * 64 * 64, 0.0f));
  // The IR flat spans all 352 bands, although the stage leaves the first 96 alone.
  calib.provide(calib_file::ir_flatfield, std::vector<float>(352 * 64 * 64, 0.0f));
  spectral_frame frame;
  frame.at(0, 0, 0) = std::numeric_limits<float>::infinity();
  frame.at(1, 0, 0) = 3.0f;
  frame.at(0, 0, 100) = 3.0f;
  apply_vis_flatfield(frame, test::test_label(), calib);
  apply_ir_flatfield(frame, test::test_label(), calib);
  // Infinity x 0 is NaN, while a finite value x 0 is 0.
  EXPECT_TRUE(std::isnan(frame.at(0, 0, 0)));
  EXPECT_EQ(frame.at(1, 0, 0), 0.0f);
  EXPECT_EQ(frame.at(0, 0, 100), std::numeric_limits<float>::infinity());
  // This sample was never set and is still 0, so the division is 0 / 0.
  EXPECT_TRUE(std::isnan(frame.at(1, 0, 100)));
}

}  // namespace
}  // namespace lamina
