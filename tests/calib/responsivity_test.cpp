#include "calib/responsivity.h"

#include <gtest/gtest.h>

#include <cmath>

#include "test_support.h"

namespace lamina {
namespace {

struct responsivity_case {
  float value, p, exposure, scale;
  float result;
};

// Runs one channel's stage on each case, at a position of that channel and
// at the same position of the other channel, which must stay as it was.
template <std::size_t N>
void check_channel(const responsivity_case (&cases)[N], bool vis) {
  const int sample = vis ? 5 : 63;
  const int line = vis ? 6 : 0;
  const int own_band = vis ? 7 : 351;
  const int other_band = vis ? 200 : 95;
  for (const responsivity_case& c : cases) {
    cube_label label = test::test_label();
    (vis ? label.exposure_vis : label.exposure_ir) = c.exposure;
    calib_source calib("calib");
    calib.provide(vis ? calib_file::vis_perf : calib_file::ir_perf, std::vector<float>(352 * 64 * 64, c.p));
    spectral_frame frame;
    frame.at(sample, line, own_band) = c.value;
    frame.at(sample, line, other_band) = c.value;
    (vis ? apply_vis_responsivity : apply_ir_responsivity)(frame, label, c.scale, calib, 1);
    EXPECT_EQ(frame.at(sample, line, own_band), c.result) << c.value;
    EXPECT_EQ(frame.at(sample, line, other_band), c.value);  // the other channel untouched
  }
}

// Cases whose stored bits depend on the evaluation order, on keeping the
// intermediates in double and on C being the float32 of 1e-7.
TEST(Responsivity, VisEvaluatesLeftToRightInDouble) {
  const responsivity_case cases[] = {
      {500.0f, 1.0f, 5.0f, 1.0f, 9.999999747378752e-06f},
      // The double 1e-7 in place of C gives 1.2515384639755212e-07.
      {3254.0f, 0.1f, 78.0f, 0.3f, 1.2515386060840683e-07f},
      // Float32 intermediates give 2.3777893431997654e-07.
      {922.0f, 0.7f, 190.0f, 0.7f, 2.3777894853083126e-07f},
      {0.0f, 1.0f, 5.0f, 1.0f, 0.0f},
  };
  check_channel(cases, true);
}

TEST(Responsivity, IrEvaluatesLeftToRightInDouble) {
  const responsivity_case cases[] = {
      {100.0f, 2.0f, 10.0f, 2.0f, 10.0f},
      // value x scale / (P x exposure) gives 1.6200001239776611.
      {3402.0f, 3.0f, 210.0f, 0.3f, 1.6200000047683716f},
      // A float32 value / P gives 30.146100997924805.
      {2476.0f, 1.1f, 224.0f, 3.0f, 30.146102905273438f},
      // A float32 k gives 22.37792205810547.
      {3720.0f, 0.9f, 314.0f, 1.7f, 22.377920150756836f},
      // value / (P x k x exposure) gives 0.3187499940395355.
      {180.0f, 2.5f, 384.0f, 1.7f, 0.3187500238418579f},
  };
  check_channel(cases, false);
}

TEST(Responsivity, ZerosFollowIeeeArithmetic) {
  cube_label label = test::test_label();
  label.exposure_vis = 0.0f;
  label.exposure_ir = 0.0f;
  calib_source calib("calib");
  calib.provide(calib_file::vis_perf, std::vector<float>(352 * 64 * 64, 1.0f));
  calib.provide(calib_file::ir_perf, std::vector<float>(352 * 64 * 64, 1.0f));
  spectral_frame frame;
  frame.at(0, 0, 0) = 2.0f;
  frame.at(0, 0, 100) = 2.0f;
  apply_vis_responsivity(frame, label, 1.0f, calib);
  apply_ir_responsivity(frame, label, 1.0f, calib);
  EXPECT_EQ(frame.at(0, 0, 0), INFINITY);
  EXPECT_TRUE(std::isnan(frame.at(1, 0, 0)));  // 0 x infinity
  EXPECT_EQ(frame.at(0, 0, 100), INFINITY);
  EXPECT_TRUE(std::isnan(frame.at(1, 0, 100)));  // 0 / 0
}

TEST(Responsivity, MissingOrShortFileLeavesTheChannel) {
  test::scratch_dir dir;
  test::write_text(dir / "ir_perf.qub", std::string(23040 + 100, ' '));
  calib_source calib(dir.path().string());
  spectral_frame frame = test::numbered_frame();
  const stage_outcome vis = apply_vis_responsivity(frame, test::test_label(), 1.0f, calib);
  const stage_outcome ir = apply_ir_responsivity(frame, test::test_label(), 1.0f, calib);
  EXPECT_EQ(vis.status, stage_status::not_opened);
  EXPECT_EQ(vis.path, dir / "vis_perf.qub");
  EXPECT_EQ(ir.status, stage_status::too_short);
  EXPECT_EQ(ir.path, dir / "ir_perf.qub");
  EXPECT_EQ(frame.at(1, 2, 3), test::numbered_frame().at(1, 2, 3));
  EXPECT_EQ(frame.at(1, 2, 300), test::numbered_frame().at(1, 2, 300));
}

}  // namespace
}  // namespace lamina
