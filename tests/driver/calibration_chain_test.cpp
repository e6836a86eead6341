// One conversion with every calibration stage active, checked against the
// chain's formulas written out by hand for the values chosen here.
#include <gtest/gtest.h>

#include <cmath>

#include "driver/convert.h"
#include "output/band_writer.h"
#include "test_support.h"

namespace lamina {
namespace {

TEST(CalibrationChain, EveryStageActive) {
  test::scratch_dir dir;
  sample_cube_options o;
  o.swath_width = 4;
  o.swath_height = 3;
  o.x_offset = 3;  // frame samples 2 to 5
  o.z_offset = 5;  // frame lines 4 to 6
  o.background_mode_vis = "ZERO_SUB";
  o.exposure_ir = 2.0;
  o.exposure_vis = 4.0;
  o.counts = [](int s, int l, int b) { return (b < 96 ? 1000 : 2000) + 10 * s + l; };
  o.background = [](int, int) { return 300; };
  ASSERT_TRUE(write_sample_cube(dir / "chain.qub", o));

  const std::size_t block = 352 * 64 * 64;
  calibration_source calib("calib");
  std::vector<float> dark(2 * 96 * 64, 100.0f);          // constant 100
  std::fill(dark.begin() + 96 * 64, dark.end(), 0.25f);  // + 0.25 per unit of exposure
  calib.provide(calib_file::vis_lowres_dark_model, dark);
  calib.provide(calib_file::vis_flatfield, std::vector<float>(96 * 64 * 64, 2.0f));
  calib.provide(calib_file::ir_flatfield, std::vector<float>(block, 4.0f));
  calib.provide(calib_file::vis_perf, std::vector<float>(block, 0.5f));
  calib.provide(calib_file::ir_perf, std::vector<float>(block, 0.25f));
  std::vector<float> solar(block, 16384.0f);
  std::fill(solar.begin() + 96 * 64 * 64, solar.end(), 1099511627776.0f);  // 2^40 for IR
  calib.provide(calib_file::solar, solar);

  run_settings settings;
  settings.cube_path = dir / "chain.qub";
  settings.scale_factor = 2.0f;
  settings.output_dir = dir.path().string() + "/";
  console out;
  ASSERT_EQ(convert_cube(settings, calib, out), 0);
  EXPECT_EQ(out.text().find("ERROR"), std::string::npos) << out.text();

  const double c = static_cast<double>(1e-7f);
  const double solar_scale = static_cast<double>(1e-12f);
  const std::string vis_image = band_file_name(settings.cube_path, settings.output_dir, 10);
  const std::string ir_image = band_file_name(settings.cube_path, settings.output_dir, 200);
  for (int s = 0; s < 4; ++s) {
    for (int l = 0; l < 3; ++l) {
      SCOPED_TRACE(testing::Message() << "swath sample " << s << ", line " << l);
      // VIS: dark 0.25 x 4 + 100, flat x 2, responsivity 0.5 / 4 x scale 2 x C.
      const double vis = (1000 + 10 * s + l - 101.0) * 2.0 * (0.5 / 4.0) * 2.0 * c / (16384.0 * solar_scale);
      // IR: background 300 added, 300.5 removed; flat / 4; / 0.25 / (0.5 x 2).
      const double ir = (2000 + 10 * s + l - 0.5) / 4.0 / 0.25 / 1.0 / (1099511627776.0 * solar_scale);
      EXPECT_EQ(test::png_sample(vis_image, 2 + s, 4 + l), static_cast<int>(vis * 10.0));
      EXPECT_EQ(test::png_sample(ir_image, 2 + s, 4 + l), static_cast<int>(ir * 10.0));
    }
  }
  EXPECT_EQ(test::png_sample(vis_image, 1, 4), 0);  // outside the swath
  EXPECT_EQ(test::png_sample(ir_image, 6, 6), 0);
}

}  // namespace
}  // namespace lamina
