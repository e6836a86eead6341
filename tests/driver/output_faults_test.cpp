// Output places that fail under a whole-program run: lamina names the band,
// leaves nothing half-written and ends with status -1.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>

#include "output/band_writer.h"
#include "test_support.h"

namespace lamina {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32
// Runs a command line's program in the folder; as root, as the user nobody
// (root may write anywhere).
test::program_result run_as_user(const test::program_dir& dir, const std::string& command) {
  std::vector<std::string> arguments = test::words(command);
  if (geteuid() != 0) {
    const std::string program = arguments.front();
    arguments.erase(arguments.begin());
    return test::run_program(program, arguments, {dir.path(), {}, {}});
  }
  arguments.insert(arguments.begin(), {"--reuid=nobody", "--regid=nogroup", "--clear-groups"});
  return test::run_program("setpriv", arguments, {dir.path(), {}, {}});
}

// In `dir`, the copy `copy` of the built program `built` (the build folder
// may be closed to the user nobody), the cube scene.qub and an output folder
// "out" that no one may write to.
void make_read_only_output(const test::program_dir& dir, const fs::path& built, const std::string& copy) {
  fs::copy_file(built, dir.path() / copy);
  dir.make_cube("scene.qub");
  fs::create_directory(dir.path() / "out");
  fs::permissions(dir.path() / "out",
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}
#endif

// A read-only output folder: one ERROR line naming the first band's file.
// Root may write anywhere, so as root lamina runs as the user nobody, from a
// copy in the scratch folder (the build folder may be closed to nobody).
TEST(OutputFaults, ReadOnlyFolder) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX file modes and setpriv: Windows has no read-only folder of this kind";
#else
  test::program_dir dir;
  ASSERT_NO_FATAL_FAILURE(make_read_only_output(dir, LAMINA_BIN, "lamina-copy"));
  const test::program_result result = run_as_user(dir, "./lamina-copy scene.qub 1 out");
  EXPECT_EQ(result.status, 255);
  EXPECT_NE(result.output.find("\n\nERROR opening out/scene - [000] 0.35054.png!\n"), std::string::npos)
      << result.output;
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "out"), {}), 0);
#endif
}

#ifdef LAMINA_BATCH_BIN
// lamina-batch with a read-only output folder: refused before any cube, with
// the system's reason. (The calibration folder beside the copy is empty: the
// run stops before it would be read.)
TEST(OutputFaults, BatchRefusesAReadOnlyFolder) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX file modes and setpriv: Windows has no read-only folder of this kind";
#else
  test::program_dir dir(false);
  ASSERT_NO_FATAL_FAILURE(make_read_only_output(dir, LAMINA_BATCH_BIN, "lamina-batch-copy"));
  const test::program_result result = run_as_user(dir, "./lamina-batch-copy -o out scene.qub");
  EXPECT_EQ(result.errors, "lamina-batch: cannot write into the output folder out: Permission denied\n");
  EXPECT_EQ(result.status, 2);
#endif
}
#endif

// A full disk, simulated by a file-size limit of 4 KiB with SIGXFSZ ignored:
// writes fail mid-file. lamina reports the band and removes the incomplete
// file. lamina-batch fails that cube on its first image; a cube of zeros
// gets small images that still fit but fails on its record (some 60 KB), and
// takes its images back: each failure names its file, nothing is left.
TEST(OutputFaults, FullDisk) {
#ifdef _WIN32
  GTEST_SKIP() << "the full disk is a file-size limit (ulimit -f), which Windows does not have";
#else
  test::program_dir dir;
  ASSERT_TRUE(write_sample_cube(dir / "scene.qub", sample_cube_options()));
  sample_cube_options dark;
  dark.counts = [](int, int, int) { return 0; };
  dark.background_mode_ir = "ZERO_SUB";
  ASSERT_TRUE(write_sample_cube(dir / "zeros.qub", dark));
  fs::create_directory(dir.path() / "out");
  // The limit is set by the POSIX shell, which then becomes the program.
  const auto limited = [&dir](const std::string& command) {
    return test::run_program("sh", {"-c", "ulimit -f 4; trap '' XFSZ; exec " + command},
                             {dir.path(), {}, {}});
  };

  const test::program_result lamina = limited("./lamina scene.qub 1 out");
  EXPECT_EQ(lamina.status, 255);
  EXPECT_NE(
      lamina.output.find("Exposure: VIS = 320, IR = 160\n\nERROR writing out/scene - [000] 0.35054.png!\n"),
      std::string::npos)
      << lamina.output;
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "out"), {}), 0);

#ifdef LAMINA_BATCH_BIN
  const test::program_result batch = limited("./lamina-batch -q -o out scene.qub zeros.qub");
  EXPECT_EQ(batch.status, 1);
  EXPECT_NE(
      batch.output.find("FAILED scene.qub: cannot write out/scene - [000] 0.35054.png: File too large\n"),
      std::string::npos)
      << batch.output;
  EXPECT_NE(batch.output.find("FAILED zeros.qub: cannot write its record out/zeros.json: File too large\n"),
            std::string::npos)
      << batch.output;
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "out"), {}), 0);
#endif
#endif
}

}  // namespace
}  // namespace lamina
