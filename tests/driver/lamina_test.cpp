// Whole-program runs of the built lamina: console output and exit status.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "test_support.h"

namespace lamina {
namespace {

namespace fs = std::filesystem;

// The test's own PATH, kept after a folder put first.
std::string path_variable() {
  const char* path = std::getenv("PATH");
  return path != nullptr ? path : "";
}

// Runs of the built lamina in a scratch directory whose calibration
// directory is empty unless a test links in the generated one.
class LaminaRun : public ::testing::Test {
 protected:
  test::program_result run(const std::string& arguments) { return dir_.run("lamina", arguments); }
  std::size_t image_count(const std::string& subdir) { return dir_.image_count(subdir); }
  void use_calib() {
    fs::remove(dir_.path() / "calib");
    test::link_sample_calib(dir_.path() / "calib");
  }

  test::program_dir dir_{false};
};

// The output folder is printed as the platform spells it: "out/", or
// "out\\" on Windows.
const std::string SUMMARY =
    "LAMINA v0.3\n"
    "\n"
    "Cube sample.qub -> " +
    test::native("out/") +
    "\n"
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
  // Lines end as text does on the platform.
  test::run_options bytes;
  bytes.text = false;
  EXPECT_EQ(dir_.run("lamina", "--version", bytes).output, std::string("LAMINA v0.3") + test::LINE_END);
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
  EXPECT_EQ(result.output,
            "LAMINA v0.3\n\nCube sample.qub -> \nScale factor: 1.00\n\n"
            "Swath width = 64, height = 64\nSampling mode: VIS = \"NORMAL\", IR = \"N/A\"\n"
            "Exposure: VIS = 320, IR = 160\n\n"
            "ERROR: " +
                test::native("./calib/vis_lowres_dark_model.tab") +
                " could not be opened! VIS dark current subtraction not done\n"
                "ERROR opening " +
                test::native("./calib/vis_flatfield.qub") +
                "! VIS flatfielding not performed\n"
                "ERROR opening " +
                test::native("./calib/vis_perf.qub") +
                "! VIS quantum efficiency correction not performed\n"
                "ERROR opening " +
                test::native("./calib/ir_perf.qub") +
                "! IR quantum efficiency correction not performed\n"
                "ERROR opening " +
                test::native("./calib/solar.qub") + "! Solar spectrum divide not performed\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(image_count("."), 352u);
}

TEST_F(LaminaRun, OutputDirectoryThatDoesNotExist) {
  ASSERT_TRUE(write_sample_cube(dir_ / "sample.qub", sample_cube_options()));
  use_calib();
  const test::program_result result = run("sample.qub 1 out");
  EXPECT_EQ(result.output,
            SUMMARY + "ERROR opening " + test::native("out/sample - [000] 0.35054.png") + "!\n");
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
#ifdef _WIN32
      // Windows does not open a folder as a file.
      {"folder.qub", "LAMINA v0.3\nLAMINA v0.3\n\nERROR opening folder.qub!\n"},
#else
      {"folder.qub", "LAMINA v0.3\nERROR reading folder.qub! The file cannot be read\n"},
      // Opening these to read them could wait for ever.
      {"pipe.qub",
       "LAMINA v0.3\nERROR reading pipe.qub! The file cannot be read: a named pipe, not a regular file\n"},
      {"zero.qub",
       "LAMINA v0.3\nERROR reading zero.qub! The file cannot be read: a device, not a regular file\n"},
#endif
  };
#ifndef _WIN32
  ASSERT_EQ(mkfifo((dir_ / "pipe.qub").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir_.path() / "zero.qub");
#endif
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
  EXPECT_EQ(result.output, SUMMARY +
                               "WARNING: sample.qub ends inside its core; the missing samples "
                               "read as 0\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(image_count("out"), 352u);
}

// Started through PATH from another working folder, directly or through a
// symbolic link on PATH: does lamina find "calib" beside the real
// executable? (Windows: a copy on PATH only; a link there is no program.)
TEST(LaminaOnPath, FindsTheCalibrationFolderBesideTheExecutable) {
  test::scratch_dir dir;
  fs::create_directories(dir.path() / "links");
  fs::create_directories(dir.path() / "work/out");
  test::copy_program(LAMINA_BIN, "lamina", dir.path() / "bin", dir.path() / "bin/calib");
#ifdef _WIN32
  const char* const folders[] = {"bin"};
#else
  fs::create_symlink(dir.path() / "bin/lamina", dir.path() / "links/lamina");
  const char* const folders[] = {"bin", "links"};
#endif
  ASSERT_TRUE(write_sample_cube(dir / "work/sample.qub", sample_cube_options()));
  for (const char* folder : folders) {
    const test::program_result result = test::run_program(
        "lamina", test::words("sample.qub 1 out"),
        {dir.path() / "work", {}, {"PATH=" + (dir / folder) + test::PATH_LIST_SEPARATOR + path_variable()}});
    EXPECT_EQ(result.status, 0) << folder;
    EXPECT_EQ(result.output.find("ERROR"), std::string::npos) << folder << ": " << result.output;
  }
}

// Installed as <prefix>/bin/lamina with the calibration files in
// <prefix>/share/lamina/calib: started by its path or through PATH, does
// lamina find them, and does a "calib" beside it come first?
TEST(LaminaInstalled, FindsTheCalibrationFolderOfTheInstalledLayout) {
  test::scratch_dir dir;
  fs::create_directories(dir.path() / "work/out");
  test::copy_program(LAMINA_BIN, "lamina", dir.path() / "prefix/bin",
                     dir.path() / "prefix/share/lamina/calib");
  ASSERT_TRUE(write_sample_cube(dir / "work/sample.qub", sample_cube_options()));
  const test::run_options in_work{dir.path() / "work", {}, {}};
  const test::run_options on_path{
      dir.path() / "work",
      {},
      {"PATH=" + test::native("../prefix/bin") + test::PATH_LIST_SEPARATOR + path_variable()}};
  for (const auto& [program, options] :
       {std::pair{"../prefix/bin/lamina", in_work}, std::pair{"lamina", on_path}}) {
    const test::program_result result = test::run_program(program, test::words("sample.qub 1 out"), options);
    EXPECT_EQ(result.status, 0) << program;
    EXPECT_EQ(result.output.find("ERROR"), std::string::npos) << program << ": " << result.output;
  }
  fs::create_directory(dir.path() / "prefix/bin/calib");  // empty, and looked in first
  const test::program_result result =
      test::run_program("../prefix/bin/lamina", test::words("sample.qub 1 out"), in_work);
  EXPECT_NE(result.output.find("ERROR opening " + test::native("../prefix/bin/calib/solar.qub") + "!"),
            std::string::npos)
      << result.output;
}

}  // namespace
}  // namespace lamina
