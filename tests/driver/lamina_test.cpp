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

// Does a command line without a cube end after the usage line (status 1),
// and do -h, --help and --version answer with status 0 instead of being
// taken for a cube?
TEST_F(LaminaRun, CommandLinesWithoutACube) {
  const std::string usage = "LAMINA v0.3\nUsage: LAMINA <filename.qub> [scale] [outdir]\n";
  const struct {
    const char* arguments;
    int status;
    std::string output_start;
  } cases[] = {
      {"", 1, usage},
      {"-h", 0, usage + "Converts one spectral cube into 352 calibrated 16-bit PNG band images.\n"},
      {"--help", 0, usage + "Converts one spectral cube into 352 calibrated 16-bit PNG band images.\n"},
      {"--version", 0, "LAMINA v0.3\n"},
  };
  for (const auto& c : cases) {
    const test::program_result result = run(c.arguments);
    EXPECT_EQ(result.status, c.status) << c.arguments;
    EXPECT_EQ(result.output.substr(0, c.output_start.size()), c.output_start) << c.arguments;
    if (c.status == 1 || std::string(c.arguments) == "--version") {
      EXPECT_EQ(result.output, c.output_start);
    }
  }
  const std::string help = run("--help").output;
  EXPECT_NE(help.find("\"calib\" beside the lamina\nexecutable"), std::string::npos) << help;
  EXPECT_NE(help.find("when that is no folder, from the installed\nlayout: \"share/lamina/calib\""),
            std::string::npos)
      << help;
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

// Started through PATH from another working folder, directly or through a
// symbolic link on PATH: does lamina find "calib" beside the real
// executable?
TEST(LaminaOnPath, FindsTheCalibrationFolderBesideTheExecutable) {
  test::scratch_dir dir;
  fs::create_directories(dir.path() / "bin");
  fs::create_directories(dir.path() / "links");
  fs::create_directories(dir.path() / "work/out");
  fs::copy_file(LAMINA_BIN, dir.path() / "bin/lamina");
  fs::create_directory_symlink(test::sample_calib_dir(), dir.path() / "bin/calib");
  fs::create_symlink(dir.path() / "bin/lamina", dir.path() / "links/lamina");
  ASSERT_TRUE(write_sample_cube(dir / "work/sample.qub", sample_cube_options()));
  for (const char* folder : {"bin", "links"}) {
    const test::program_result result =
        test::run_program("cd " + test::quote(dir / "work") + " && PATH=" + test::quote(dir / folder) +
                          ":\"$PATH\" lamina sample.qub 1 out");
    EXPECT_EQ(result.status, 0) << folder;
    EXPECT_EQ(result.output.find("ERROR"), std::string::npos) << folder << ": " << result.output;
  }
}

// Installed as <prefix>/bin/lamina with the calibration files in
// <prefix>/share/lamina/calib: started by its path or through PATH, does
// lamina find them, and does a "calib" beside it come first?
TEST(LaminaInstalled, FindsTheCalibrationFolderOfTheInstalledLayout) {
  test::scratch_dir dir;
  fs::create_directories(dir.path() / "prefix/bin");
  fs::create_directories(dir.path() / "prefix/share/lamina");
  fs::create_directories(dir.path() / "work/out");
  fs::copy_file(LAMINA_BIN, dir.path() / "prefix/bin/lamina");
  fs::create_directory_symlink(test::sample_calib_dir(), dir.path() / "prefix/share/lamina/calib");
  ASSERT_TRUE(write_sample_cube(dir / "work/sample.qub", sample_cube_options()));
  for (const char* command : {"../prefix/bin/lamina", "PATH=../prefix/bin:\"$PATH\" lamina"}) {
    const test::program_result result =
        test::run_program("cd " + test::quote(dir / "work") + " && " + command + " sample.qub 1 out");
    EXPECT_EQ(result.status, 0) << command;
    EXPECT_EQ(result.output.find("ERROR"), std::string::npos) << command << ": " << result.output;
  }
  fs::create_directory(dir.path() / "prefix/bin/calib");  // empty, and looked in first
  const test::program_result result =
      test::run_program("cd " + test::quote(dir / "work") + " && ../prefix/bin/lamina sample.qub 1 out");
  EXPECT_NE(result.output.find("ERROR opening ../prefix/bin/calib/solar.qub!"), std::string::npos)
      << result.output;
}

}  // namespace
}  // namespace lamina
