// lamina-batch's runs: in process through run_lamina_batch, and as the built
// program where a process of its own matters (its standard input, a
// terminal, a signal, its own path, its exit status).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "batch/lamina_batch_run.h"
#include "conversion/version.h"
#include "output/band_encoder.h"
#include "output/band_writer.h"
#include "products/json_value.h"
#include "test_support.h"

namespace lamina {
namespace {

namespace fs = std::filesystem;

// The working folder set to `folder` for a run in process, as the built
// program is started in it; the test's own again afterwards.
class working_folder {
 public:
  explicit working_folder(const fs::path& folder) : before_(fs::current_path()) { fs::current_path(folder); }
  ~working_folder() { fs::current_path(before_); }
  working_folder(const working_folder&) = delete;
  working_folder& operator=(const working_folder&) = delete;

 private:
  fs::path before_;
};

// The scratch directory of lamina-batch's runs, with the built programs
// beside the generated calibration directory "calib".
class BatchTest : public ::testing::Test {
 protected:
  // Whether each band image of `cube` in `folder` exists: all (1), none (0),
  // some (-1).
  int images_of(const std::string& cube, const std::string& folder) {
    int found = 0;
    for (int band = 0; band < FRAME_BANDS; ++band) {
      found += fs::is_regular_file(dir_.path() / band_file_name(cube, folder + "/", band));
    }
    return found == FRAME_BANDS ? 1 : found == 0 ? 0 : -1;
  }

  test::program_dir dir_;
};

// lamina-batch run in process: run_lamina_batch with the arguments
// (separated by spaces) after the program name "./lamina-batch", in the
// scratch directory.
class LaminaBatch : public BatchTest {
 protected:
  test::program_result batch(const std::string& arguments, const std::string& input = "",
                             batch_surroundings surroundings = {}) {
    std::vector<std::string> words = test::words(arguments);
    words.insert(words.begin(), "./lamina-batch");
    std::vector<const char*> argv;
    for (const std::string& word : words) argv.push_back(word.c_str());
    argv.push_back(nullptr);
    std::istringstream in(input);
    surroundings.input = &in;
    std::ostringstream out;
    std::ostringstream err;
    const working_folder here(dir_.path());
    test::program_result result;
    result.status = run_lamina_batch(static_cast<int>(words.size()), argv.data(), out, err, surroundings);
    result.output = out.str();
    result.errors = err.str();
    return result;
  }
};

// The built lamina-batch, started in the scratch directory.
class LaminaBatchProgram : public BatchTest {
 protected:
  test::program_result batch(const std::string& arguments, test::run_options options = {}) {
    return dir_.run("lamina-batch", arguments, std::move(options));
  }
};

// Are lamina-batch's images byte for byte those of lamina with
// --compression libpng, and sample for sample with its own encoder, for a mix
// of modes, swaths and suffixes?
TEST_F(LaminaBatch, ImagesEqualLaminas) {
  sample_cube_options hires;
  hires.sampling_mode_ir = hires.sampling_mode_vis = "HI-RES";
  hires.background_mode_vis = "ZERO_SUB";
  hires.swath_width = 32;
  hires.swath_height = 20;
  hires.x_offset = 17;
  hires.z_offset = 9;
  sample_cube_options zero_sub;
  zero_sub.background_mode_ir = "ZERO_SUB";
  zero_sub.suffix_samples = 2;
  dir_.make_cube("cubes/normal.qub");
  dir_.make_cube("cubes/hires.qub", hires);
  dir_.make_cube("cubes/zero_sub.qub", zero_sub);
  fs::create_directory(dir_.path() / "ref");
  for (const char* cube : {"normal", "hires", "zero_sub"}) {
    ASSERT_EQ(dir_.run("lamina", std::string("cubes/") + cube + ".qub 0.5 ref").status, 0);
  }

  const test::program_result result = batch("-q -j 2 -s 0.5 --compression libpng -o out cubes");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output.rfind("Converted 3 (0 with problems), skipped 0, failed 0 in ", 0), 0u)
      << result.output;
  ASSERT_EQ(batch("-q -s 0.5 -o fast cubes").status, 0);
  std::size_t compared = 0;
  for (const auto& entry : fs::directory_iterator(dir_.path() / "ref")) {
    const std::string name = entry.path().filename().string();
    ASSERT_EQ(test::read_bytes(entry.path().string()), test::read_bytes(dir_ / ("out/" + name))) << name;
    if (compared % 50 == 0) {
      EXPECT_EQ(test::png_samples(entry.path().string()), test::png_samples(dir_ / ("fast/" + name))) << name;
    }
    ++compared;
  }
  EXPECT_EQ(compared, 3u * FRAME_BANDS);
  EXPECT_EQ(dir_.image_count("out"), 3u * FRAME_BANDS);
  EXPECT_EQ(dir_.image_count("fast"), 3u * FRAME_BANDS);
}

// Is each cube's console text printed in one piece after the line naming it?
TEST_F(LaminaBatch, ConsoleLinesOfACubeStayTogether) {
  sample_cube_options bands;
  bands.band_count = 300;
  for (const char* cube : {"c1", "c2", "c3"}) dir_.make_cube(std::string("cubes/") + cube + ".qub");
  dir_.make_cube("cubes/c4.qub", bands);
  test::link_calib_files(dir_.path() / "partial", "solar.qub");
  const test::program_result result = batch("-j 2 --calib partial -o out cubes");
  const std::regex header("==> (\\S+)\n");
  std::size_t blocks = 0;
  for (std::sregex_iterator it(result.output.begin(), result.output.end(), header), end; it != end; ++it) {
    const std::string cube = (*it)[1];
    const std::size_t from = static_cast<std::size_t>(it->position() + it->length());
    const std::string block = result.output.substr(from, result.output.find("==> ", from) - from);
    SCOPED_TRACE(block);
    if (cube == test::native("cubes/c4.qub")) {
      EXPECT_EQ(block.rfind("ERROR reading " + cube + "! CORE_ITEMS gives 300 bands, not 352\n", 0), 0u);
    } else {
      EXPECT_EQ(block.rfind("\nCube " + cube + " -> " + test::native("out/") + "\n", 0), 0u);
      EXPECT_NE(block.find("ERROR opening " + test::native("partial/solar.qub") +
                           "! Solar spectrum divide not performed\n"),
                std::string::npos);
    }
    ++blocks;
  }
  EXPECT_EQ(blocks, 4u);
}

// Is a cube converted with a WARNING or a calibration stage's ERROR counted
// as a problem, listed after the failures in cube order, put in the --failed
// file and converted again by --skip-existing? Only the cubes whose stages
// need the missing file (VIS high-resolution sampling) are problems.
TEST_F(LaminaBatch, EveryProblemIsCounted) {
  sample_cube_options hires;
  hires.sampling_mode_vis = "HI-RES";
  for (const char* cube : {"a", "c"}) dir_.make_cube(std::string("cubes/") + cube + ".qub");
  for (const char* cube : {"b", "d"}) dir_.make_cube(std::string("cubes/") + cube + ".qub", hires);
  dir_.make_cube("cubes/e.qub");
  fs::resize_file(dir_.path() / "cubes/e.qub", 100000);  // a core cut short
  dir_.make_cube("cubes/f.qub");
  test::write_text(dir_ / "cubes/f.qub", "END\r\n");  // refused
  test::link_calib_files(dir_.path() / "partial", "vis_hires_flatfield.qub");

  const test::program_result result = batch("-q --calib partial -o out --failed failed.txt cubes");
  EXPECT_EQ(result.status, 1);
  const std::string missing =
      "ERROR opening " + test::native("partial/vis_hires_flatfield.qub") + "! VIS flatfielding not performed";
  // Cubes found in the folder "cubes" are named as the platform joins paths.
  const std::string a = test::native("cubes/a.qub"), b = test::native("cubes/b.qub"),
                    d = test::native("cubes/d.qub"), e = test::native("cubes/e.qub"),
                    f = test::native("cubes/f.qub");
  EXPECT_EQ(test::batch_summary(result), "Converted 5 (3 with problems), skipped 0, failed 1");
  const std::string summary = result.output.substr(result.output.find("Converted "));
  EXPECT_EQ(summary.substr(summary.find('\n') + 1),
            "FAILED " + f +
                ": label refused: The label does not set ^QUBE, SUFFIX_ITEMS item 1, "
                "SUFFIX_ITEMS item 2, EXPOSURE_DURATION item 1, EXPOSURE_DURATION item 2, SAMPLING_MODE_ID "
                "item 1, "
                "SAMPLING_MODE_ID item 2\n"
                "PROBLEM " +
                b + ": " + missing +
                "\n"
                "PROBLEM " +
                d + ": " + missing +
                "\n"
                "PROBLEM " +
                e + ": WARNING: " + e + " ends inside its core; the missing samples read as 0\n");
  // -q: only the lines of the cubes with trouble.
  EXPECT_EQ(result.output.find("==> " + a), std::string::npos);
  EXPECT_NE(result.output.find("==> " + b), std::string::npos);
  EXPECT_EQ(test::read_text(dir_ / "failed.txt"), b + "\n" + d + "\n" + e + "\n" + f + "\n");
  EXPECT_EQ(images_of("cubes/b.qub", "out"), 1);  // problem cubes keep their images

  // With the file back, --skip-existing converts the problem cubes again.
  const test::program_result again = batch("-q --skip-existing -o out --list failed.txt cubes/a.qub");
  EXPECT_EQ(test::batch_summary(again), "Converted 3 (1 with problems), skipped 1, failed 1");
}

// Does one bad cube fail alone, leaving none of its images, while the
// others complete?
TEST_F(LaminaBatch, FailedCubesLeaveNoImagesAndDoNotStopTheOthers) {
  sample_cube_options refused;
  refused.x_offset = 40;  // a 64-sample swath from sample 39
  dir_.make_cube("cubes/a.qub");
  dir_.make_cube("cubes/b_refused.qub", refused);
  dir_.make_cube("cubes/c_blocked.qub");
  dir_.make_cube("cubes/d.qub");
  // Band 100 of c_blocked cannot take its file: it fails after 100 bands.
  fs::create_directories(dir_.path() / band_file_name("cubes/c_blocked.qub", "out/", 100));

  const test::program_result result = batch("-q -j 2 -o out --failed failed.txt cubes");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(images_of("cubes/a.qub", "out"), 1);
  EXPECT_EQ(images_of("cubes/d.qub", "out"), 1);
  EXPECT_EQ(images_of("cubes/b_refused.qub", "out"), 0);
  EXPECT_EQ(images_of("cubes/c_blocked.qub", "out"), 0);
  EXPECT_NE(result.output.find("Converted 2 (0 with problems), skipped 0, failed 2 in "), std::string::npos);
  // Each reason names its cause once, with the system's reason.
  EXPECT_NE(result.output.find("FAILED " + test::native("cubes/b_refused.qub") +
                               ": label refused: The swath of 64 samples x 64 lines "
                               "at X_OFFSET 40, Z_OFFSET 1 lies outside the 64 x 64 frame\n"),
            std::string::npos)
      << result.output;
  // A folder in a product's place is named as such on every system (the
  // rename refuses the taken name, and the folder is told apart).
  const std::string folder_as_file = "Is a directory";
  EXPECT_NE(
      result.output.find("FAILED " + test::native("cubes/c_blocked.qub") + ": cannot create its band image " +
                         test::native("out/c_blocked - [100] 0.94980.png") + ": " + folder_as_file + "\n"),
      std::string::npos)
      << result.output;
  // The user's folder that carries a band image's name stays.
  EXPECT_TRUE(fs::is_directory(dir_.path() / band_file_name("cubes/c_blocked.qub", "out/", 100)));
  const std::string listed = test::read_text(dir_ / "failed.txt");
  EXPECT_NE(listed.find(test::native("cubes/b_refused.qub") + "\n"), std::string::npos);
  EXPECT_NE(listed.find(test::native("cubes/c_blocked.qub") + "\n"), std::string::npos);
  EXPECT_EQ(listed.size(), std::string("cubes/b_refused.qub\ncubes/c_blocked.qub\n").size());
}

// Two cubes with the same file name into one folder: the second is refused
// and the first's images are not overwritten.
TEST_F(LaminaBatch, RefusesCubesWhoseImagesWouldShareNames) {
  sample_cube_options other;
  other.exposure_vis = 100.0;
  dir_.make_cube("x/c.qub");
  dir_.make_cube("y/c.qub", other);
  const test::program_result result = batch("-q --compression libpng -o out x/c.qub y/c.qub");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.output.find("FAILED y/c.qub: its band images would overwrite those of x/c.qub\n"),
            std::string::npos);
  fs::create_directory(dir_.path() / "ref");
  ASSERT_EQ(dir_.run("lamina", "x/c.qub 1 ref").status, 0);
  const std::string name = fs::path(band_file_name("c.qub", "", 5)).filename().string();
  EXPECT_EQ(test::read_bytes(dir_ / ("out/" + name)), test::read_bytes(dir_ / ("ref/" + name)));
}

// Do N shards, each run on its own, convert the whole list with each cube once?
TEST_F(LaminaBatch, ShardsTogetherConvertEachCubeOnce) {
  for (const char* cube : {"c1", "c2", "c3", "c4", "c5"})
    dir_.make_cube(std::string("cubes/") + cube + ".qub");
  std::map<std::string, int> converted;
  for (int shard = 0; shard < 3; ++shard) {
    const test::program_result result = batch("--shard " + std::to_string(shard) + "/3 -o out cubes");

    EXPECT_EQ(result.status, 0);
    const std::regex header("==> (\\S+)\n");
    for (std::sregex_iterator it(result.output.begin(), result.output.end(), header), end; it != end; ++it) {
      ++converted[(*it)[1]];
    }
  }
  EXPECT_EQ(converted.size(), 5u);
  for (const auto& [cube, times] : converted) EXPECT_EQ(times, 1) << cube;
  EXPECT_EQ(dir_.image_count("out"), 5u * FRAME_BANDS);
}

TEST_F(LaminaBatch, SkipExistingConvertsOnlyWhatIsMissing) {
  dir_.make_cube("cubes/a.qub");
  dir_.make_cube("cubes/b.qub");
  dir_.make_cube("cubes/c.qub");
  ASSERT_EQ(batch("-q --list - -o out cubes/a.qub cubes/b.qub cubes/c.qub").status, 0);  // empty input
  EXPECT_NE(
      batch("-q --skip-existing -o out cubes").output.find("Converted 0 (0 with problems), skipped 3, "),
      std::string::npos);
  fs::remove(dir_.path() / band_file_name("cubes/b.qub", "out/", 351));
  // Images without a record of how they were made are no longer known as
  // lamina-batch's: they are replaced only on request.
  fs::remove(dir_.path() / "out/c.json");
  const test::program_result result = batch("-q --skip-existing -o out cubes");
  EXPECT_EQ(test::batch_summary(result), "Converted 1 (0 with problems), skipped 1, failed 1");
  EXPECT_NE(result.output.find("FAILED " + test::native("cubes/c.qub") + ": cannot replace its band image " +
                               test::native("out/c - [000] 0.35054.png") +
                               ": a file that lamina-batch did not write (--overwrite replaces it)\n"),
            std::string::npos)
      << result.output;
  EXPECT_EQ(images_of("cubes/b.qub", "out"), 1);
  EXPECT_EQ(images_of("cubes/c.qub", "out"), 1);  // untouched
  EXPECT_EQ(test::batch_summary(batch("-q --skip-existing --overwrite -o out cubes")),
            "Converted 1 (0 with problems), skipped 2, failed 0");
}

// Does --until stop the chain where it says, the record telling which
// stages ran, and is it a setting that --skip-existing compares (a run of
// the whole chain says nothing of it, as records did before)?
TEST_F(LaminaBatch, UntilStopsTheChainAndIsASetting) {
  dir_.make_cube("cubes/a.qub");
  // Asked for, a chain stopped early is no problem.
  ASSERT_EQ(batch("-q --until ir_flatfield --fits -o early cubes").status, 0);
  const json_value early =
      json_value::parse(test::read_text(dir_ / "early/a.json"), 16).value_or(json_value());
  EXPECT_EQ(early["settings"]["until"], json_value("ir_flatfield"));
  std::vector<std::string> outcomes;
  for (const json_value& stage : early["stages"].items()) outcomes.push_back(stage["outcome"].text());
  EXPECT_EQ(outcomes, (std::vector<std::string>{"not needed", "ran", "ran", "ran", "not reached",
                                                "not reached", "not reached"}));
  EXPECT_EQ(test::batch_summary(batch("-q --until ir_flatfield --fits --skip-existing -o early cubes")),
            "Converted 0 (0 with problems), skipped 1, failed 0");
  EXPECT_EQ(test::batch_summary(batch("-q --fits --skip-existing -o early cubes")),
            "Converted 1 (0 with problems), skipped 0, failed 0");
  const json_value whole =
      json_value::parse(test::read_text(dir_ / "early/a.json"), 16).value_or(json_value());
  EXPECT_FALSE(whole["settings"].contains("until"));
  const test::program_result wrong = batch("--until responsivity cubes");
  EXPECT_EQ(wrong.status, 2);
  EXPECT_NE(wrong.errors.find("--until expects a stage of the chain (vis_dark, "), std::string::npos)
      << wrong.errors;
}

// Is each wrong input refused before any cube is converted, with one line
// on standard error saying why, and status 2?
TEST_F(LaminaBatch, WrongInputsAreRefusedBeforeAnyCube) {
  dir_.make_cube("cubes/a.qub");
  fs::create_directory(dir_.path() / "empty");
  test::write_text(dir_ / "a-file", "");
  // The words a build has: fastest only with ISA-L.
  const std::string compression = std::string("lamina-batch: --compression expects 1 to 12") +
                                  (isal_available() ? ", fastest" : "") +
                                  ", fast, default, small or libpng, not ";
  const std::string scale = "lamina-batch: --scale expects a finite number greater than 0, not ";
  const std::string jobs = "lamina-batch: --jobs expects a whole number of workers from 1 to 4096, not ";
  const std::string shard =
      "lamina-batch: --shard expects I/N, two whole numbers with 0 <= I < N < 4294967296, not ";
  const struct {
    const char* arguments;
    std::string line;
  } cases[] = {
      {"-s abc cubes", scale + "abc"},
      {"-s nan cubes", scale + "nan"},
      {"-s 1e400 cubes", scale + "1e400"},
      {"-s 1e39 cubes", "lamina-batch: --scale 1e39 is too large for a 32-bit float"},
      {"-s 3.5e38 cubes", "lamina-batch: --scale 3.5e38 is too large for a 32-bit float"},
      {"-s 1e-50 cubes", "lamina-batch: --scale 1e-50 is too small for a 32-bit float"},
      {"--scale=-2 cubes", scale + "-2"},
      {"-s 0 cubes", scale + "0"},
      {"-j 0 cubes", jobs + "0"},
      {"-j abc cubes", jobs + "abc"},
      {"--compression 13 cubes", compression + "13"},
      {"--rgb 0.7,0.5 cubes",
       "lamina-batch: --rgb expects three wavelengths in micrometres above 0, R,G,B, not 0.7,0.5"},
      {"--rgb 0.7,0.5,x cubes",
       "lamina-batch: --rgb expects three wavelengths in micrometres above 0, R,G,B, not 0.7,0.5,x"},
      {"--rgb 0.7,0.5,0.4,0.3 cubes",
       "lamina-batch: --rgb expects three wavelengths in micrometres above 0, R,G,B, not 0.7,0.5,0.4,0.3"},
      {"--gallery a-file/g cubes",
       "lamina-batch: cannot write into the gallery folder a-file/g: Not a directory"},
      {"--compression best cubes", compression + "best"},
      {"--shard 3/3 cubes", shard + "3/3"},
      {"--shard 0/-1 cubes", shard + "0/-1"},
      {"--shard 0/+2 cubes", shard + "0/+2"},
      {"--shard 4294967296/2 cubes", shard + "4294967296/2"},
      {"--shard 1/4294967298 cubes", shard + "1/4294967298"},
      {"--shard 1 cubes", shard + "1"},
      {"--subdirs cubes", "lamina-batch: --subdirs needs -o DIR"},
      {"", "lamina-batch: give a CUBE or DIR argument, or --list FILE (see --help)"},
      {"--bogus cubes", "lamina-batch: The following argument was not expected: --bogus"},
      {"--calib nowhere cubes",
       "lamina-batch: cannot read the calibration folder nowhere (given by --calib): No such file or "
       "directory"},
      {"--calib a-file cubes",
       "lamina-batch: cannot read the calibration folder a-file (given by --calib): No such file or "
       "directory"},
      {"--list missing.txt",
       "lamina-batch: cannot read the cube list missing.txt: No such file or directory"},
      {"empty", "lamina-batch: no cube to convert: no .qub file in the folders and lists given"},
      {"-o a-file/out cubes",
       "lamina-batch: cannot write into the output folder a-file/out: Not a directory"},
      {"--failed no/such/list.txt cubes",
       "lamina-batch: cannot create the --failed file no/such/list.txt: No such file or directory"},
  };
  for (const auto& c : cases) {
    const test::program_result result = batch(c.arguments);
    EXPECT_EQ(result.errors, c.line + "\n") << c.arguments;
    EXPECT_EQ(result.status, 2) << c.arguments;
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "out"));
  EXPECT_EQ(batch("--help").status, 0);
}

// With --subdirs, does a failed cube leave no folder that the run made?
TEST_F(LaminaBatch, FailedCubeLeavesNoFolder) {
  sample_cube_options refused;
  refused.band_count = 300;
  dir_.make_cube("cubes/bad.qub", refused);
  dir_.make_cube("cubes/good.qub");
  EXPECT_EQ(batch("-q --subdirs -o out cubes").status, 1);
  EXPECT_FALSE(fs::exists(dir_.path() / "out/bad"));
  EXPECT_TRUE(fs::exists(dir_.path() / "out/bad.json"));  // its record says why
  EXPECT_EQ(images_of("cubes/good.qub", "out/good"), 1);
}

// Do --help and --version answer on the output stream with status 0?
TEST_F(LaminaBatch, HelpAndVersion) {
  const test::program_result version = batch("--version");
  EXPECT_EQ(version.output, std::string("lamina-batch ") + VERSION + "\n");
  EXPECT_EQ(version.errors, "");
  EXPECT_EQ(version.status, 0);
  const test::program_result help = batch("--help");
  EXPECT_NE(help.output.find("--from-records"), std::string::npos) << help.output;
  EXPECT_EQ(help.errors, "");
  EXPECT_EQ(help.status, 0);
}

// Is the progress line drawn on the error stream when that is a terminal,
// from 0 to every cube, and never with -q?
TEST_F(LaminaBatch, ProgressLineWhenTheErrorStreamIsATerminal) {
  dir_.make_cube("cubes/a.qub");
  dir_.make_cube("cubes/b.qub");
  batch_surroundings terminal;
  terminal.progress_line = true;
  const test::program_result shown = batch("-o out cubes", "", terminal);
  EXPECT_EQ(shown.errors.rfind("\r\033[K0/2 cubes  ", 0), 0u) << shown.errors;
  EXPECT_NE(shown.errors.find("\r\033[K2/2 cubes  "), std::string::npos) << shown.errors;
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(batch("-q -o out cubes", "", terminal).errors, "");
}

// A stop requested before the first cube: is none converted, the summary
// printed with the cubes not started, and the status 130? The stop handlers
// are installed once, when the run can no longer be refused: a refused run
// installs none.
TEST_F(LaminaBatch, StopRequestedBeforeTheFirstCube) {
  dir_.make_cube("cubes/a.qub");
  dir_.make_cube("cubes/b.qub");
  const std::atomic<bool> stop{true};
  int installed = 0;
  batch_surroundings stopping;
  stopping.stop = &stop;
  stopping.install_stop_handlers = [&installed] { ++installed; };
  EXPECT_EQ(batch("--calib nowhere -o out cubes", "", stopping).status, 2);
  EXPECT_EQ(installed, 0);
  const test::program_result stopped = batch("-o out cubes", "", stopping);
  EXPECT_EQ(stopped.status, 130);
  EXPECT_EQ(installed, 1);
  EXPECT_EQ(test::batch_summary(stopped), "Converted 0 (0 with problems), skipped 0, failed 0");
  EXPECT_NE(stopped.output.find("\nInterrupted: 2 cubes not started\n"), std::string::npos) << stopped.output;
  EXPECT_EQ(images_of("cubes/a.qub", "out"), 0);
  EXPECT_EQ(images_of("cubes/b.qub", "out"), 0);
}

// Every file under `folder` of the scratch directory with its bytes.
std::map<std::string, std::vector<unsigned char>> files_under(const fs::path& folder) {
  std::map<std::string, std::vector<unsigned char>> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files[entry.path().string()] = test::read_bytes(entry.path());
  }
  return files;
}

// The runs that make a gallery from a catalogue or from records: is a
// catalogue, folder or record named that does not exist refused with one
// line and status 2 before anything is written, the gallery and the
// catalogue left as they were?
TEST_F(LaminaBatch, GalleryRunsRefuseWhatDoesNotExist) {
  dir_.make_cube("cubes/a.qub");
  ASSERT_EQ(batch("-q -o out --catalog cubes.db --gallery gallery cubes").status, 0);
  const auto gallery = files_under(dir_.path() / "gallery");
  ASSERT_FALSE(gallery.empty());
  const std::vector<unsigned char> catalogue = test::read_bytes(dir_.path() / "cubes.db");
  const std::string missing = ": No such file or directory";
  const struct {
    const char* arguments;
    std::string line;
  } cases[] = {
      {"--catalog typo.db --gallery gallery", "cannot open the catalogue typo.db" + missing},
      {"--from-records --gallery gallery typo", "cannot read the records in typo" + missing},
      {"--from-records --catalog cubes.db --gallery gallery out typo/a.json",
       "cannot read the records in typo/a.json" + missing},
      {"--from-records --catalog new.db out typo", "cannot read the records in typo" + missing},
  };
  for (const auto& c : cases) {
    const test::program_result result = batch(c.arguments);
    EXPECT_EQ(result.errors, "lamina-batch: " + c.line + "\n") << c.arguments;
    EXPECT_EQ(result.output, "") << c.arguments;
    EXPECT_EQ(result.status, 2) << c.arguments;
    EXPECT_TRUE(files_under(dir_.path() / "gallery") == gallery) << c.arguments;
    EXPECT_TRUE(test::read_bytes(dir_.path() / "cubes.db") == catalogue) << c.arguments;
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "typo.db"));
  EXPECT_FALSE(fs::exists(dir_.path() / "new.db"));
  // Named right, the same runs write the gallery.
  EXPECT_EQ(batch("--catalog cubes.db --gallery gallery").status, 0);
  const test::program_result records = batch("--from-records --catalog new.db --gallery gallery out");
  EXPECT_EQ(records.status, 0) << records.errors;
  EXPECT_EQ(records.output.rfind("Read 1 records (0 in progress left out, 0 files not usable) in ", 0), 0u)
      << records.output;
}

TEST_F(LaminaBatchProgram, ReadsTheCubeListFromStandardInput) {
  dir_.make_cube("cubes/a.qub");
  dir_.make_cube("cubes/b.qub");
  test::write_text(dir_ / "list.txt", "cubes/a.qub\r\n\ncubes/b.qub\n");
  const test::program_result result = batch("-q --list - --subdirs -o out", {{}, "list.txt", {}});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(images_of("cubes/a.qub", "out/a"), 1);
  EXPECT_EQ(images_of("cubes/b.qub", "out/b"), 1);
}

// Is the progress line shown on a terminal only, and never with -q?
TEST_F(LaminaBatchProgram, ProgressLineOnlyOnATerminal) {
  dir_.make_cube("cubes/a.qub");
  dir_.make_cube("cubes/b.qub");
  // Standard error into a file: no progress there.
  EXPECT_EQ(batch("-o out cubes").errors, "");
#ifdef _WIN32
  GTEST_SKIP() << "the terminal part runs script(1) on a POSIX pseudo-terminal";
#else
  // script(1) runs the command on a pseudo-terminal and copies what it shows.
  const test::program_result terminal = test::run_program(
      "script", {"-qec", "./lamina-batch -o out cubes > /dev/null", "/dev/null"}, {dir_.path(), {}, {}});
  EXPECT_NE(terminal.output.find("\r\033[K2/2 cubes  "), std::string::npos) << terminal.output;
  const test::program_result quiet = test::run_program(
      "script", {"-qec", "./lamina-batch -q -o out cubes > /dev/null", "/dev/null"}, {dir_.path(), {}, {}});
  EXPECT_EQ(quiet.output, "");
#endif
}

// A calibration folder found through the program's own path: beside the
// executable, or in the installed layout above the executable's own folder.
// When neither exists, the refusal names both.
TEST_F(LaminaBatchProgram, CalibrationFolderBesideTheExecutable) {
  dir_.make_cube("cubes/a.qub");
  // Moved away rather than removed: on Windows another test's program may
  // hold a file it links to open, and a link to an open file cannot be
  // removed.
  fs::rename(dir_.path() / "calib", dir_.path() / "calib-gone");
  const test::program_result result = batch("cubes");
  // The executable's own folder, links resolved: the build folder's, or on
  // Windows that of the program's copy.
  const fs::path installed =
      (fs::canonical(dir_.path() / test::program_file_name("lamina-batch")).parent_path().parent_path() /
       "share/lamina/calib")
          .make_preferred();
  ASSERT_FALSE(fs::exists(installed));
  EXPECT_EQ(result.errors, "lamina-batch: cannot read the calibration folder " + test::native("./calib") +
                               " (beside the executable) or " + installed.string() +
                               " (installed): No such file or directory\n");
  EXPECT_EQ(result.status, 2);

  test::copy_program(LAMINA_BATCH_BIN, "lamina-batch", dir_.path() / "prefix/bin",
                     dir_.path() / "prefix/share/lamina/calib");
  EXPECT_EQ(dir_.run("prefix/bin/lamina-batch", "-q -o out cubes").status, 0);
  EXPECT_EQ(images_of("cubes/a.qub", "out"), 1);
}

// Does SIGINT end the run with status 130 and the summary? (Which cubes
// finish is checked in process, in batch_run_test.) The signal goes once the
// first cube is reported, while dozens are still to come.
TEST_F(LaminaBatchProgram, InterruptEndsWithStatus130AndTheSummary) {
#ifdef _WIN32
  GTEST_SKIP() << "SIGINT is POSIX; Wine does not pass GenerateConsoleCtrlEvent's Ctrl-C on to a program it "
                  "runs, so make windows-test checks Ctrl-C through Wine's own SIGINT instead";
#endif
  sample_cube_options tiny;
  tiny.swath_width = tiny.swath_height = 1;
  for (int i = 0; i < 40; ++i) dir_.make_cube("cubes/c" + std::to_string(10 + i) + ".qub", tiny);
  test::started_program batch("./lamina-batch", test::words("-j 1 -o out cubes"), {dir_.path(), {}, {}});
  ASSERT_TRUE(batch.started());
  for (int i = 0; i < 1000 && batch.output_so_far().find("==> ") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  batch.interrupt();
  const test::program_result stopped = batch.wait();
  EXPECT_EQ(stopped.status, 130) << stopped.output;
  EXPECT_NE(stopped.output.find("\nConverted "), std::string::npos);
  EXPECT_NE(stopped.output.find(" cubes not started\n"), std::string::npos);
}

// Does the built program hand on the run's streams and status: a refusal on
// standard error with status 2, --version on standard output, a failed
// cube's lines on standard output with status 1?
TEST_F(LaminaBatchProgram, StreamsAndExitStatus) {
  dir_.make_cube("cubes/a.qub");
  test::write_text(dir_ / "cubes/b.qub", "END\r\n");  // refused
  const struct {
    const char* arguments;
    int status;
    std::string output;  // the whole output, or with the summary after it its start
    std::string errors;
  } cases[] = {
      {"-s abc cubes", 2, "", "lamina-batch: --scale expects a finite number greater than 0, not abc\n"},
      {"--version", 0, std::string("lamina-batch ") + VERSION + "\n", ""},
      {"-q -o out cubes", 1, "==> " + test::native("cubes/b.qub") + "\nERROR reading ", ""},
  };
  for (const auto& c : cases) {
    const test::program_result result = batch(c.arguments);
    EXPECT_EQ(result.status, c.status) << c.arguments;
    const bool summary = result.output.find("\nConverted ") != std::string::npos;
    EXPECT_EQ(summary ? result.output.substr(0, c.output.size()) : result.output, c.output) << c.arguments;
    EXPECT_EQ(result.errors, c.errors) << c.arguments;
  }
  EXPECT_EQ(test::batch_summary(batch("-q -o out cubes")),
            "Converted 1 (0 with problems), skipped 0, failed 1");
}

}  // namespace
}  // namespace lamina
