#include "calib/vis_dark.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "test_support.h"

namespace lamina {
namespace {

// A model whose constant for position i, band j is 1000 i + j and whose
// coefficient is 0: the dark value names the position it came from.
std::vector<float> position_model(int positions) {
  std::vector<float> model(2 * 96 * static_cast<std::size_t>(positions), 0.0f);
  for (int j = 0; j < 96; ++j) {
    for (int i = 0; i < positions; ++i)
      model[static_cast<std::size_t>(j * positions + i)] = static_cast<float>(1000 * i + j);
  }
  return model;
}

cube_label zero_sub_label() {
  cube_label label = test::test_label();
  label.background_mode_vis = "\"ZERO_SUB\"";
  return label;
}

TEST(VisDark, BuildsTheDarkFrameInDouble) {
  std::vector<float> model(2 * 96 * 64, 0.0f);
  model[0] = 4.728878974914551f;         // constant, band 0, position 0
  model[96 * 64] = 0.8583641052246094f;  // coefficient
  const std::vector<float> dark = build_vis_dark_frame(model.data(), 64, 322.6367492675781f);
  // The float32 operations would give 281.668701171875.
  EXPECT_EQ(dark[0], 281.6686706542969f);
}

// Only the exact quoted text "ZERO_SUB" runs the stage.
TEST(VisDark, RunsOnlyForZeroSub) {
  test::scratch_dir dir;
  for (const char* mode : {"ZERO_SUB", " \"ZERO_SUB\"", "\"NORMAL\"", "NORMAL"}) {
    cube_label label = zero_sub_label();
    label.background_mode_vis = mode;
    calib_source calib(dir.path().string());
    spectral_frame frame;
    frame.at(1, 2, 3) = -1.0f;
    EXPECT_EQ(subtract_vis_dark(frame, label, calib).status, stage_status::not_needed) << mode;
    EXPECT_EQ(frame.at(1, 2, 3), -1.0f) << mode;
  }
}

// The low-resolution model maps frame sample s to position s; the HI-RES
// model to position i0 + s with i0 = 2 x (x_offset + swath_width / 2).
TEST(VisDark, ChoosesTheModelAndItsWindow) {
  const struct {
    const char* sampling;
    int width, x;
    int first_position;
  } cases[] = {
      {"\"NORMAL\"", 33, 0, 0},   {"\"N/A\"", 1, 63, 0},      {"\"HI-RES\"", 64, 0, 64},
      {"\"HI-RES\"", 32, 16, 64}, {"\"HI-RES\"", 1, 63, 126}, {"\"HI-RES\"", 33, 0, 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sampling << " width " << c.width << " at " << c.x);
    cube_label label = zero_sub_label();
    label.sampling_mode_vis = c.sampling;
    label.swath_width = c.width;
    label.x_offset = c.x;
    const bool hires = std::string(c.sampling) == "\"HI-RES\"";
    const int positions = hires ? 192 : 64;
    calib_source calib("calib");
    calib.provide(hires ? calib_file::vis_hires_dark_model : calib_file::vis_lowres_dark_model,
                  position_model(positions));
    spectral_frame frame;
    frame.at(0, 5, 7) = 1e6f;
    frame.at(63, 0, 95) = 1e6f;
    frame.at(10, 63, 0) = 5.0f;  // below its dark value: becomes 0
    EXPECT_EQ(subtract_vis_dark(frame, label, calib).status, stage_status::ran);
    EXPECT_EQ(frame.at(0, 5, 7), 1e6f - (1000.0f * c.first_position + 7));
    EXPECT_EQ(frame.at(63, 0, 95), 1e6f - (1000.0f * (c.first_position + 63) + 95));
    EXPECT_EQ(frame.at(10, 63, 0), 0.0f);
    EXPECT_EQ(frame.at(0, 0, 96), 0.0f);  // IR untouched
  }
}

TEST(VisDark, ClampsAtZeroAndTurnsNanIntoZero) {
  std::vector<float> model(2 * 96 * 64, 0.0f);
  model[0] = 10.0f;                                    // band 0, position 0
  model[1] = -3.0f;                                    // band 0, position 1
  model[2] = std::numeric_limits<float>::quiet_NaN();  // band 0, position 2
  calib_source calib("calib");
  calib.provide(calib_file::vis_lowres_dark_model, model);
  spectral_frame frame;
  frame.at(0, 0, 0) = 10.0f;  // equal: 0
  frame.at(0, 1, 0) = 10.5f;  // above: 0.5
  subtract_vis_dark(frame, zero_sub_label(), calib);
  EXPECT_EQ(frame.at(0, 0, 0), 0.0f);
  EXPECT_EQ(frame.at(0, 1, 0), 0.5f);
  EXPECT_EQ(frame.at(1, 9, 0), 3.0f);  // outside any swath: 0 minus a negative dark
  EXPECT_EQ(frame.at(2, 9, 0), 0.0f);  // NaN
}

// A missing or short model: its outcome, then an all-zero model.
TEST(VisDark, MissingOrShortModelSubtractsZero) {
  test::scratch_dir dir;
  test::write_text(dir / "vis_hires_dark_model.tab", std::string(1000, '\x01'));
  const struct {
    const char* sampling;
    stage_status status;
    const char* file;
  } cases[] = {
      {"\"NORMAL\"", stage_status::not_opened, "vis_lowres_dark_model.tab"},
      {"\"HI-RES\"", stage_status::too_short, "vis_hires_dark_model.tab"},
  };
  for (const auto& c : cases) {
    cube_label label = zero_sub_label();
    label.sampling_mode_vis = c.sampling;
    calib_source calib(dir.path().string());
    spectral_frame frame = test::numbered_frame();
    frame.at(4, 4, 4) = -2.0f;
    const stage_outcome outcome = subtract_vis_dark(frame, label, calib);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.path, dir / c.file);
    EXPECT_EQ(frame.at(5, 6, 7), test::numbered_frame().at(5, 6, 7));
    EXPECT_EQ(frame.at(4, 4, 4), 0.0f);
  }
}

}  // namespace
}  // namespace lamina
