#include "calib/ir_background.h"

#include <gtest/gtest.h>

#include <functional>

#include "calib/line_fit.h"
#include "test_support.h"

namespace lamina {
namespace {

TEST(FitStraightLine, FitsExactLines) {
  const float x[] = {0, 1, 2, 3};
  const float y[] = {200, 202, 204, 206};
  const line_fit fit = fit_straight_line(x, y, 4);
  EXPECT_EQ(fit.slope, 2.0f);
  EXPECT_EQ(fit.intercept, 200.0f);
}

// Runs the stage on a swath whose band 100 holds `raw(l)` as background and
// every pixel `pixel`; returns the frame.
spectral_frame run_band(const cube_label& label, const std::function<int(int)>& raw, float pixel) {
  ir_background_table table;
  spectral_frame frame;
  for (int l = 0; l < label.swath_height; ++l) {
    for (int b = VIS_BANDS; b < FRAME_BANDS; ++b) table.at(l, b) = 50;
    table.at(l, 100) = static_cast<std::uint16_t>(raw(l));
  }
  for (int s = 0; s < FRAME_SAMPLES; ++s) {
    for (int l = 0; l < FRAME_LINES; ++l) {
      for (int b = 0; b < FRAME_BANDS; ++b) frame.at(s, l, b) = pixel;
    }
  }
  remove_ir_background(frame, label, table);
  return frame;
}

// What the stage subtracts from line l of band 100 for the background values
// of the cases below, on a 64-line swath unless stated.
TEST(IrBackground, SubtractsTheFittedBackground) {
  const struct {
    const char* what;
    int height;
    std::function<int(int)> raw;
    std::vector<std::pair<int, float>> fit;  // line, fitted value
  } cases[] = {
      {"flat", 64, [](int) { return 300; }, {{0, 300.5f}, {63, 300.5f}}},
      {"slope 2", 64, [](int l) { return 200 + 2 * l; }, {{0, 200.5f}, {10, 220.5f}, {63, 326.5f}}},
      // Line 63 is set aside (mean 112.5, sigma about 100); the line through
      // the rest is flat at 100, and 100.5 / 900 < 0.92 keeps 900 there.
      {"outlier", 64, [](int l) { return l == 63 ? 900 : 100; }, {{0, 100.5f}, {62, 100.5f}, {63, 900.0f}}},
      {"two lines", 2, [](int l) { return l == 0 ? 100 : 300; }, {{0, 100.5f}, {1, 300.5f}}},
      {"one line", 1, [](int) { return 77; }, {{0, 77.5f}}},
      // A recorded 0 under a positive fitted value keeps the fitted value.
      {"one line at 0", 1, [](int) { return 0; }, {{0, 0.5f}}},
      // Float32 sums in the fit: with double sums line 0 would get
      // 60467.33203125 and line 63 60732.66796875.
      {"float32 sums",
       64,
       [](int l) { return 60000 + ((l * 37) % 11) * 101 + l * 3; },
       {{0, 60467.32421875f}, {1, 60471.53515625f}, {31, 60597.890625f}, {63, 60732.671875f}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const cube_label label = test::test_label(64, c.height);
    const spectral_frame frame = run_band(label, c.raw, 65000.0f);
    for (const auto& [line, fitted] : c.fit) {
      EXPECT_EQ(frame.at(0, line, 100), static_cast<float>(65000.0 - fitted)) << "line " << line;
      EXPECT_EQ(frame.at(63, line, 100), static_cast<float>(65000.0 - fitted)) << "line " << line;
    }
    EXPECT_EQ(frame.at(5, 0, 101), 65000.0f - 50.5f);
    EXPECT_EQ(frame.at(5, 0, 95), 65000.0f);  // VIS untouched
  }
}

TEST(IrBackground, ClampsAtZeroInsideTheSwathOnly) {
  // A swath of 3 x 2 at sample 10, line 20; a flat background of 300.
  const cube_label label = test::test_label(3, 2, 10, 20);
  const spectral_frame below = run_band(
      label, [](int) { return 300; }, 300.0f);
  EXPECT_EQ(below.at(10, 20, 100), 0.0f);  // 300 - 300.5
  EXPECT_EQ(below.at(12, 21, 100), 0.0f);
  const spectral_frame equal = run_band(
      label, [](int) { return 300; }, 300.5f);
  EXPECT_EQ(equal.at(11, 20, 100), 0.0f);
  EXPECT_EQ(equal.at(13, 20, 100), 300.5f);  // right of the swath
  EXPECT_EQ(equal.at(10, 22, 100), 300.5f);  // below it
  EXPECT_EQ(equal.at(9, 20, 100), 300.5f);   // left of it
}

TEST(IrBackground, ZeroSubOrAnEmptySwathLeavesTheFrame) {
  cube_label zero_sub = test::test_label();
  zero_sub.background_mode_ir = "\"ZERO_SUB\"";
  for (const cube_label& label : {zero_sub, test::test_label(0, 64), test::test_label(64, 0)}) {
    const spectral_frame frame = run_band(
        label, [](int) { return 300; }, 1000.0f);
    EXPECT_EQ(frame.at(0, 0, 100), 1000.0f);
    EXPECT_EQ(frame.at(0, 0, 351), 1000.0f);
  }
}

}  // namespace
}  // namespace lamina
