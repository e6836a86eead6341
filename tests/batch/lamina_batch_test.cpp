// Whole-program runs of the built lamina-batch.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>

#include "output/band_writer.h"
#include "test_support.h"

namespace lamina {
namespace {

namespace fs = std::filesystem;

class BatchRun : public ::testing::Test {
 protected:
  void make_cube(const std::string& name, sample_cube_options options = sample_cube_options()) {
    fs::create_directories((dir_.path() / name).parent_path());
    ASSERT_TRUE(write_sample_cube(dir_ / name, options));
  }
  test::program_result batch(const std::string& arguments) {
    return dir_.run("./lamina-batch -q " + arguments);
  }
  // Whether each band image of `cube` in `folder` exists: all (1), none (0),
  // some (-1).
  int images_of(const std::string& cube, const std::string& folder) {
    int found = 0;
    for (int band = 0; band < FRAME_BANDS; ++band) {
      found += fs::exists(dir_.path() / band_file_name(cube, folder + "/", band));
    }
    return found == FRAME_BANDS ? 1 : found == 0 ? 0 : -1;
  }

  test::program_dir dir_;
};

// Are lamina-batch's images byte for byte those of lamina, for a mix of
// modes, swaths and suffixes?
TEST_F(BatchRun, ImagesEqualLaminasByteForByte) {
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
  make_cube("cubes/normal.qub");
  make_cube("cubes/hires.qub", hires);
  make_cube("cubes/zero_sub.qub", zero_sub);
  fs::create_directory(dir_.path() / "ref");
  for (const char* cube : {"normal", "hires", "zero_sub"}) {
    ASSERT_EQ(dir_.run(std::string("./lamina cubes/") + cube + ".qub 0.5 ref").status, 0);
  }

  const test::program_result result = batch("-j 2 -s 0.5 -o out cubes");
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.output.find("Converted 3, skipped 0, failed 0 in "), std::string::npos);
  std::size_t compared = 0;
  for (const auto& entry : fs::directory_iterator(dir_.path() / "ref")) {
    const fs::path twin = dir_.path() / "out" / entry.path().filename();
    ASSERT_EQ(test::read_bytes(entry.path().string()), test::read_bytes(twin.string())) << twin;
    ++compared;
  }
  EXPECT_EQ(compared, 3u * FRAME_BANDS);
  EXPECT_EQ(dir_.image_count("out"), 3u * FRAME_BANDS);
}

// Is each cube's console text printed in one piece after the line naming it?
TEST_F(BatchRun, ConsoleLinesOfACubeStayTogether) {
  sample_cube_options no_end;
  no_end.band_count = 300;
  for (const char* cube : {"c1", "c2", "c3"}) make_cube(std::string("cubes/") + cube + ".qub");
  make_cube("cubes/c4.qub", no_end);
  const test::program_result result = batch("-j 2 --calib nowhere -o out cubes");
  const std::regex header("==> (\\S+)\n");
  std::size_t blocks = 0;
  for (std::sregex_iterator it(result.output.begin(), result.output.end(), header), end; it != end; ++it) {
    const std::string cube = (*it)[1];
    const std::size_t from = static_cast<std::size_t>(it->position() + it->length());
    const std::string block = result.output.substr(from, result.output.find("==> ", from) - from);
    SCOPED_TRACE(block);
    if (cube == "cubes/c4.qub") {
      EXPECT_EQ(block.rfind("ERROR reading cubes/c4.qub! CORE_ITEMS gives 300 bands, not 352\n", 0), 0u);
    } else {
      EXPECT_EQ(block.rfind("\nCube " + cube + " -> out/\n", 0), 0u);
      EXPECT_NE(block.find("ERROR opening nowhere/solar.qub! Solar spectrum divide not performed\n"),
                std::string::npos);
    }
    ++blocks;
  }
  EXPECT_EQ(blocks, 4u);
}

// Does one bad cube fail alone, leaving none of its images, while the
// others complete?
TEST_F(BatchRun, FailedCubesLeaveNoImagesAndDoNotStopTheOthers) {
  sample_cube_options refused;
  refused.x_offset = 40;  // a 64-sample swath from sample 39
  make_cube("cubes/a.qub");
  make_cube("cubes/b_refused.qub", refused);
  make_cube("cubes/c_blocked.qub");
  make_cube("cubes/d.qub");
  // Band 100 of c_blocked cannot take its file: it fails after 100 bands.
  fs::create_directories(dir_.path() / band_file_name("cubes/c_blocked.qub", "out/", 100));

  const test::program_result result = batch("-j 2 -o out --failed failed.txt cubes");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(images_of("cubes/a.qub", "out"), 1);
  EXPECT_EQ(images_of("cubes/d.qub", "out"), 1);
  EXPECT_EQ(images_of("cubes/b_refused.qub", "out"), 0);
  EXPECT_EQ(images_of("cubes/c_blocked.qub", "out"), 0);
  EXPECT_NE(result.output.find("Converted 2, skipped 0, failed 2 in "), std::string::npos);
  EXPECT_NE(result.output.find("FAILED cubes/b_refused.qub: ERROR reading cubes/b_refused.qub! The swath"),
            std::string::npos);
  EXPECT_NE(result.output.find("FAILED cubes/c_blocked.qub: ERROR opening out/c_blocked - [100] "),
            std::string::npos);
  const std::vector<unsigned char> failed = test::read_bytes(dir_ / "failed.txt");
  const std::string listed(failed.begin(), failed.end());
  EXPECT_NE(listed.find("cubes/b_refused.qub\n"), std::string::npos);
  EXPECT_NE(listed.find("cubes/c_blocked.qub\n"), std::string::npos);
  EXPECT_EQ(listed.size(), std::string("cubes/b_refused.qub\ncubes/c_blocked.qub\n").size());
}

// Two cubes with the same file name into one folder: the second is refused
// and the first's images are not overwritten.
TEST_F(BatchRun, RefusesCubesWhoseImagesWouldShareNames) {
  sample_cube_options other;
  other.exposure_vis = 100.0;
  make_cube("x/c.qub");
  make_cube("y/c.qub", other);
  const test::program_result result = batch("-o out x/c.qub y/c.qub");
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.output.find("FAILED y/c.qub: ERROR: its band images would overwrite those of x/c.qub"),
            std::string::npos);
  fs::create_directory(dir_.path() / "ref");
  ASSERT_EQ(dir_.run("./lamina x/c.qub 1 ref").status, 0);
  const std::string name = fs::path(band_file_name("c.qub", "", 5)).filename().string();
  EXPECT_EQ(test::read_bytes(dir_ / ("out/" + name)), test::read_bytes(dir_ / ("ref/" + name)));
}

// Do N shards, each run on its own, convert the whole list with each cube once?
TEST_F(BatchRun, ShardsTogetherConvertEachCubeOnce) {
  for (const char* cube : {"c1", "c2", "c3", "c4", "c5"}) make_cube(std::string("cubes/") + cube + ".qub");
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

TEST_F(BatchRun, SkipExistingConvertsOnlyWhatIsMissing) {
  make_cube("cubes/a.qub");
  make_cube("cubes/b.qub");
  ASSERT_EQ(batch("--list - -o out < /dev/null cubes/a.qub cubes/b.qub").status, 0);
  EXPECT_NE(batch("--skip-existing -o out cubes").output.find("Converted 0, skipped 2, failed 0"),
            std::string::npos);
  fs::remove(dir_.path() / band_file_name("cubes/b.qub", "out/", 351));
  const test::program_result result = batch("--skip-existing -o out cubes");
  EXPECT_NE(result.output.find("Converted 1, skipped 1, failed 0"), std::string::npos);
  EXPECT_EQ(images_of("cubes/b.qub", "out"), 1);
}

TEST_F(BatchRun, ReadsTheCubeListFromStandardInput) {
  make_cube("cubes/a.qub");
  make_cube("cubes/b.qub");
  test::write_text(dir_ / "list.txt", "cubes/a.qub\r\n\ncubes/b.qub\n");
  const test::program_result result = batch("--list - --subdirs -o out < list.txt");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(images_of("cubes/a.qub", "out/a"), 1);
  EXPECT_EQ(images_of("cubes/b.qub", "out/b"), 1);
}

// Is the progress line shown on a terminal only, and never with -q?
TEST_F(BatchRun, ProgressLineOnlyOnATerminal) {
  make_cube("cubes/a.qub");
  make_cube("cubes/b.qub");
  // script(1) runs the command on a pseudo-terminal and copies what it shows.
  const test::program_result terminal =
      dir_.run("script -qec './lamina-batch -o out cubes > /dev/null' /dev/null");
  EXPECT_NE(terminal.output.find("\r\033[K2/2 cubes  "), std::string::npos) << terminal.output;
  const test::program_result quiet =
      dir_.run("script -qec './lamina-batch -q -o out cubes > /dev/null' /dev/null");
  EXPECT_EQ(quiet.output, "");
  // Standard error into the pipe, standard output away: no progress there.
  const test::program_result redirected = test::run_program(
      "cd " + test::quote(dir_.path().string()) + " && ./lamina-batch -o out cubes 2>&1 >/dev/null");
  EXPECT_EQ(redirected.output, "");
}

// Is a usage error told apart (status 2) from failed cubes (status 1)?
TEST_F(BatchRun, UsageErrorsExitWithTwo) {
  for (const char* arguments : {"", "--shard 3/3 x.qub", "--shard 1 x.qub", "-j 0 x.qub", "--subdirs x.qub",
                                "--bogus x.qub", "--list missing.txt"}) {
    EXPECT_EQ(batch(arguments).status, 2) << arguments;
  }
  EXPECT_EQ(batch("--help").status, 0);
}

// Does SIGINT end the run with status 130 and the summary? (Which cubes
// finish is checked in process, in batch_run_test.) The signal goes once the
// first cube is reported, while dozens are still to come.
TEST_F(BatchRun, InterruptEndsWithStatus130AndTheSummary) {
  sample_cube_options tiny;
  tiny.swath_width = tiny.swath_height = 1;
  for (int i = 0; i < 40; ++i) make_cube("cubes/c" + std::to_string(10 + i) + ".qub", tiny);
  const test::program_result stopped = dir_.run(
      "(./lamina-batch -j 1 -o out cubes > log & pid=$!; "
      "for i in $(seq 1000); do grep -q '^==> ' log && break; sleep 0.01; done; kill -INT $pid; wait $pid; "
      "echo \"status $?\"; cat log)");
  EXPECT_EQ(stopped.output.rfind("status 130\n", 0), 0u) << stopped.output;
  EXPECT_NE(stopped.output.find("\nConverted "), std::string::npos);
  EXPECT_NE(stopped.output.find(" cubes not started\n"), std::string::npos);
}

}  // namespace
}  // namespace lamina
