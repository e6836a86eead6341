// Whole conversions: every calibration stage active, checked against the
// chain's formulas written out by hand; and what the result tells.
#include "conversion/convert.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <utility>

#include "output/band_writer.h"
#include "test_support.h"

namespace lamina {
namespace {

// The calibration arrays hold constants, so the expected pixel varies over the swath only through
// the counts, and a wrong factor in a stage shows in the compared pixels. No sink is set, so the
// images are read back from files in the scratch folder.
TEST(ConvertCube, EveryStageActive) {
  test::scratch_dir dir;
  sample_cube_options o;
  o.swath_width = 4;
  o.swath_height = 3;
  o.x_offset = 3;  // frame samples 2 to 5
  o.z_offset = 5;  // frame lines 4 to 6
  // Needed for the VIS dark stage to run; with the default options, as in ResultTellsWhatHappened,
  // that stage ends as not_needed and the check that every stage ran would fail.
  o.background_mode_vis = "ZERO_SUB";
  o.exposure_ir = 2.0;
  o.exposure_vis = 4.0;
  o.counts = [](int s, int l, int b) { return (b < 96 ? 1000 : 2000) + 10 * s + l; };
  o.background = [](int, int) { return 300; };
  ASSERT_TRUE(write_sample_cube(dir / "chain.qub", o));

  const std::size_t block = 352 * 64 * 64;
  calib_source calib("calib");
  // Two planes of 96 x 64, constant first, slope second. In the other order the dark would be 0.25
  // + 100 x 4 = 400.25 instead of 101.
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

  const conversion_request request{dir / "chain.qub", dir.path().string() + "/", 2.0f, calib};
  const conversion_result result = convert_cube(request);
  ASSERT_EQ(result.status, conversion_status::converted);
  EXPECT_FALSE(result.has_problems()) << result.first_problem().value_or("");
  for (const stage_outcome& stage : result.stages) EXPECT_EQ(stage.status, stage_status::ran);

  // Rounded to float first and widened afterwards; a plain double constant differs slightly, which
  // the cut to int below could turn into a difference of 1.
  const double c = static_cast<double>(1e-7f);
  const double solar_scale = static_cast<double>(1e-12f);
  const std::string vis_image = band_file_name(request.cube_path, request.output_dir, 10);
  const std::string ir_image = band_file_name(request.cube_path, request.output_dir, 200);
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
  // The nearest neighbours are taken: sample 1 lies just left of the swath, sample 6 just right of
  // it.
  EXPECT_EQ(test::png_sample(vis_image, 1, 4), 0);  // outside the swath
  EXPECT_EQ(test::png_sample(ir_image, 6, 6), 0);
}

// Does the result give the messages in order, with their kinds, and each
// stage's outcome, for a cube converted with problems?
TEST(ConvertCube, ResultTellsWhatHappened) {
  test::scratch_dir dir;
  ASSERT_TRUE(write_sample_cube(dir / "cut.qub", sample_cube_options()));
  // The default swath has 64 x 64 x 352 = 1441792 samples, so 100000 bytes cannot hold its core,
  // yet the label must survive for the first message to quote it.
  std::filesystem::resize_file(dir / "cut.qub", 100000);
  calib_source calib(dir / "nowhere");
  memory_sink images;
  conversion_request request{dir / "cut.qub", "out/", 1.0f, calib};
  request.sink = &images;
  const conversion_result result = convert_cube(request);
  EXPECT_EQ(result.status, conversion_status::converted);
  EXPECT_TRUE(result.has_problems());
  EXPECT_FALSE(result.core_complete);
  const std::string nowhere = dir / test::native("nowhere/");  // the folder as a prefix
  // No entry names a dark model: vis_dark is not needed here, so its file is never missed.
  const std::pair<message_kind, std::string> expected[] = {
      {message_kind::information, "\nCube " + request.cube_path +
                                      " -> out/\nScale factor: 1.00\n\nSwath width = 64, height = 64\n"
                                      "Sampling mode: VIS = \"NORMAL\", IR = \"NORMAL\"\n"
                                      "Exposure: VIS = 320, IR = 160\n"},
      {message_kind::warning,
       "WARNING: " + request.cube_path + " ends inside its core; the missing samples read as 0"},
      {message_kind::error, "ERROR opening " + nowhere + "vis_flatfield.qub! VIS flatfielding not performed"},
      {message_kind::error, "ERROR opening " + nowhere + "ir_flatfield.qub! IR flatfielding not performed"},
      {message_kind::error,
       "ERROR opening " + nowhere + "vis_perf.qub! VIS quantum efficiency correction not performed"},
      {message_kind::error,
       "ERROR opening " + nowhere + "ir_perf.qub! IR quantum efficiency correction not performed"},
      {message_kind::error, "ERROR opening " + nowhere + "solar.qub! Solar spectrum divide not performed"},
  };
  // Stops the test on a wrong count, since the loop would otherwise index past the end of
  // expected.
  ASSERT_EQ(result.messages.size(), std::size(expected));
  for (std::size_t i = 0; i < result.messages.size(); ++i) {
    EXPECT_EQ(result.messages[i].kind, expected[i].first) << i;
    EXPECT_EQ(result.messages[i].text, expected[i].second) << i;
  }
  // A warning counts as a problem, while the information message before it does not.
  EXPECT_EQ(result.first_problem(), expected[1].second);
  EXPECT_EQ(result.stages[static_cast<std::size_t>(calib_stage::vis_dark)].status, stage_status::not_needed);
  // This stage runs although the calibration folder is missing.
  EXPECT_EQ(result.stages[static_cast<std::size_t>(calib_stage::ir_background)].status, stage_status::ran);
  EXPECT_EQ(result.stages[static_cast<std::size_t>(calib_stage::solar)].status, stage_status::not_opened);
  EXPECT_EQ(images.images().size(), 352u);
}

// A cube that does not open: its error with the system's reason, no stage
// reached.
TEST(ConvertCube, CubeThatDoesNotOpen) {
  calib_source calib("calib");
  const conversion_result result = convert_cube({"no/such.qub", "", 1.0f, calib});
  EXPECT_EQ(result.status, conversion_status::cube_not_opened);
  // Stops here when there is no failure, because the next lines dereference it.
  ASSERT_TRUE(result.failure.has_value());
  EXPECT_EQ(result.failure->step, file_step::opening);
  EXPECT_EQ(result.failure->system_error, ENOENT);
  EXPECT_EQ(result.exit_status(), -1);
  ASSERT_EQ(result.messages.size(), 1u);
  EXPECT_EQ(result.messages[0].text, "ERROR opening no/such.qub!");
  for (const stage_outcome& stage : result.stages) EXPECT_EQ(stage.status, stage_status::not_reached);
}

}  // namespace
}  // namespace lamina
