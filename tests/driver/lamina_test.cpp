// Whole-program runs of the built lamina: console output and exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support.h"

namespace lamina {
namespace {

namespace fs = std::filesystem;

// Runs of the built lamina in a scratch directory whose calibration
// directory is empty unless a test links in the generated one.
class LaminaRun : public ::testing::Test {
 protected:
  test::program_result run(const std::string& arguments) { return dir_.run("./lamina " + arguments); }
  std::size_t image_count(const std::string& subdir) { return dir_.image_count(subdir); }
  void use_calib() {
    fs::remove(dir_.path() / "calib");
    fs::create_directory_symlink(test::sample_calib_dir(), dir_.path() / "calib");
  }

  test::program_dir dir_{false};
};

const char* const SUMMARY =
    "LAMINA v0.3\n"
    "\n"
    "Cube sample.qub -> out/\n"
    "Scale factor: 1.00\n"
    "\n"
    "Swath width = 64, height = 64\n"
    "Sampling mode: VIS = \"NORMAL\", IR = \"NORMAL\"\n"
    "Exposure: VIS = 320, IR = 160\n"
    "\n";

TEST_F(LaminaRun, WithoutArgumentsPrintsTheUsageLine) {
  const test::program_result result = run("");
  EXPECT_EQ(result.output, "LAMINA v0.3\nUsage: LAMINA <filename.qub> [scale] [outdir]\n");
  EXPECT_EQ(result.status, 1);
}

TEST_F(LaminaRun, ConvertsTheSampleCube) {
  ASSERT_TRUE(write_sample_cube(dir_ / "sample.qub", sample_cube_options()));
  use_calib();
  fs::create_directory(dir_.path() / "out");
  const test::program_result result = run("sample.qub 1 out");
  EXPECT_EQ(result.output, SUMMARY);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(image_count("out"), 352u);
}

// Does every stage that needs a file say so, and the run still write all
// images? (The VIS dark stage and the IR flat field only where they apply.)
TEST_F(LaminaRun, EmptyCalibrationDirectory) {
  sample_cube_options o;
  o.background_mode_vis = "ZERO_SUB";
  o.sampling_mode_ir = "N/A";
  ASSERT_TRUE(write_sample_cube(dir_ / "sample.qub", o));
  const test::program_result result = run("sample.qub");
  EXPECT_EQ(
      result.output,
      "LAMINA v0.3\n\nCube sample.qub -> \nScale factor: 1.00\n\n"
      "Swath width = 64, height = 64\nSampling mode: VIS = \"NORMAL\", IR = \"N/A\"\n"
      "Exposure: VIS = 320, IR = 160\n\n"
      "ERROR: ./calib/vis_lowres_dark_model.tab could not be opened! VIS dark current subtraction not done\n"
      "ERROR opening ./calib/vis_flatfield.qub! VIS flatfielding not performed\n"
      "ERROR opening ./calib/vis_perf.qub! VIS quantum efficiency correction not performed\n"
      "ERROR opening ./calib/ir_perf.qub! IR quantum efficiency correction not performed\n"
      "ERROR opening ./calib/solar.qub! Solar spectrum divide not performed\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(image_count("."), 352u);
}

TEST_F(LaminaRun, OutputDirectoryThatDoesNotExist) {
  ASSERT_TRUE(write_sample_cube(dir_ / "sample.qub", sample_cube_options()));
  use_calib();
  const test::program_result result = run("sample.qub 1 out");
  EXPECT_EQ(result.output, std::string(SUMMARY) + "ERROR opening out/sample - [000] 0.35054.png!\n");
  EXPECT_EQ(result.status, 255);
}

// Is a cube that cannot be converted stopped before the summary, with one
// ERROR line, status -1 and no image? (A missing file gets the banner again.)
TEST_F(LaminaRun, CubesThatCannotBeConverted) {
  sample_cube_options o;
  o.band_count = 256;
  ASSERT_TRUE(write_sample_cube(dir_ / "bands.qub", o));
  fs::create_directory(dir_.path() / "folder.qub");
  const struct {
    const char* cube;
    const char* output;
  } cases[] = {
      {"nowhere.qub", "LAMINA v0.3\nLAMINA v0.3\n\nERROR opening nowhere.qub!\n"},
      {"bands.qub", "LAMINA v0.3\nERROR reading bands.qub! CORE_ITEMS gives 256 bands, not 352\n"},
      {"folder.qub", "LAMINA v0.3\nERROR reading folder.qub! The file cannot be read\n"},
  };
  for (const auto& c : cases) {
    const test::program_result result = run(c.cube);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.status, 255);
    EXPECT_EQ(image_count("."), 0u);
  }
}

// A cube cut short inside its core converts, with one warning after the summary.
TEST_F(LaminaRun, ShortCoreIsConvertedWithAWarning) {
  ASSERT_TRUE(write_sample_cube(dir_ / "sample.qub", sample_cube_options()));
  use_calib();
  fs::resize_file(dir_.path() / "sample.qub", 100000);
  fs::create_directory(dir_.path() / "out");
  const test::program_result result = run("sample.qub 1 out");
  EXPECT_EQ(result.output, std::string(SUMMARY) +
                               "WARNING: sample.qub ends inside its core; the missing samples "
                               "read as 0\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(image_count("out"), 352u);
}

}  // namespace
}  // namespace lamina
