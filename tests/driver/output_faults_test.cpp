// Output places that fail under a whole-program run: lamina names the band,
// leaves nothing half-written and ends with status -1.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "output/band_writer.h"
#ifdef LAMINA_BATCH_BIN
#include "batch/catalogue.h"
#endif
#include "test_support.h"

namespace lamina {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32
// In `dir`, the cube scene.qub and an output folder "out" that no one may
// write to.
void make_read_only_output(const test::other_user_dir& dir) {
  dir.make_cube("scene.qub");
  fs::create_directory(dir.path() / "out");
  fs::permissions(dir.path() / "out",
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}
#endif

// A read-only output folder: one ERROR line naming the first band's file.
// Root may write anywhere, so as root lamina runs as the user nobody (see
// other_user_dir).
TEST(OutputFaults, ReadOnlyFolder) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX file modes and setpriv: Windows has no read-only folder of this kind";
#else
  const test::other_user_dir dir(LAMINA_BIN, "lamina");
  ASSERT_NO_FATAL_FAILURE(make_read_only_output(dir));
  const std::string refused = dir.open_to_user();
  if (!refused.empty()) GTEST_SKIP() << refused;
  const test::program_result result = dir.run("./lamina scene.qub 1 out");
  EXPECT_EQ(result.status, 255);
  EXPECT_NE(result.output.find("\n\nERROR opening out/scene - [000] 0.35054.png!\n"), std::string::npos)
      << result.output;
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "out"), {}), 0);
#endif
}

#ifdef LAMINA_BATCH_BIN
// lamina-batch with a read-only output folder: refused before any cube, with
// the system's reason. (The calibration folder beside it is empty: the run
// stops before it would be read.)
TEST(OutputFaults, BatchRefusesAReadOnlyFolder) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX file modes and setpriv: Windows has no read-only folder of this kind";
#else
  const test::other_user_dir dir(LAMINA_BATCH_BIN, "lamina-batch", false);
  ASSERT_NO_FATAL_FAILURE(make_read_only_output(dir));
  const std::string refused = dir.open_to_user();
  if (!refused.empty()) GTEST_SKIP() << refused;
  const test::program_result result = dir.run("./lamina-batch -o out scene.qub");
  EXPECT_EQ(result.errors, "lamina-batch: cannot write into the output folder out: Permission denied\n");
  EXPECT_EQ(result.status, 2);
#endif
}
#endif

#ifdef LAMINA_BATCH_BIN
// lamina-batch with a catalogue it may only read: refused before any cube,
// saying so (SQLite would open it for reading and fail only at the first
// write, after the cubes were converted).
TEST(OutputFaults, BatchRefusesAReadOnlyCatalogue) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX file modes and setpriv";
#else
  const test::other_user_dir dir(LAMINA_BATCH_BIN, "lamina-batch", false);
  dir.make_cube("scene.qub");
  {
    std::unique_ptr<catalogue> made;
    ASSERT_TRUE(catalogue::open(dir / "cat.db", made).ok());
  }
  fs::permissions(dir.path(), fs::perms::all, fs::perm_options::add);
  fs::permissions(dir.path() / "cat.db",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                  fs::perm_options::replace);
  const std::string refused = dir.open_to_user();
  if (!refused.empty()) GTEST_SKIP() << refused;
  const test::program_result result = dir.run("./lamina-batch --catalog cat.db -o out scene.qub");
  EXPECT_EQ(
      result.errors,
      "lamina-batch: cannot open the catalogue cat.db: it is read-only: lamina-batch cannot write into it\n");
  EXPECT_EQ(result.status, 2);
  EXPECT_FALSE(fs::exists(dir.path() / "out"));
#endif
}
#endif

// A full disk, simulated by a file-size limit with SIGXFSZ ignored: writes
// fail mid-file. lamina reports the band and removes the incomplete file.
// lamina-batch fails the cube on the first file that does not fit (its
// record "in progress" under 4 KiB, its FITS file under 200 KiB), takes its
// products back and keeps only its record of the failure: each failure
// names its file, nothing half-written is left.
TEST(OutputFaults, FullDisk) {
#ifdef _WIN32
  GTEST_SKIP() << "the full disk is a file-size limit (ulimit -f), which Windows does not have";
#else
  test::program_dir dir;
  ASSERT_TRUE(write_sample_cube(dir / "scene.qub", sample_cube_options()));
  // The limit is set by the POSIX shell, which then becomes the program.
  const auto limited = [&dir](int kib, const std::string& command) {
    return test::run_program("sh",
                             {"-c", "ulimit -f " + std::to_string(kib) + "; trap '' XFSZ; exec " + command},
                             {dir.path(), {}, {}});
  };
  // The folder's files but what lamina-batch keeps there for its runs: its
  // store of calibration digests and its cubes' lock files.
  const auto files_in = [&dir](const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path() / folder)) {
      const std::string name = entry.path().filename().string();
      if (name != ".lamina_calib_digests" && name != ".lamina_locks") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  };

  fs::create_directory(dir.path() / "out");
  const test::program_result lamina = limited(4, "./lamina scene.qub 1 out");
  EXPECT_EQ(lamina.status, 255);
  EXPECT_NE(
      lamina.output.find("Exposure: VIS = 320, IR = 160\n\nERROR writing out/scene - [000] 0.35054.png!\n"),
      std::string::npos)
      << lamina.output;
  EXPECT_EQ(files_in("out"), std::vector<std::string>{});

#ifdef LAMINA_BATCH_BIN
  const struct {
    int kib;
    const char* options;
    const char* reason;
  } cases[] = {
      {4, "", "cannot write its record out/scene.json: File too large"},
      {200, "--fits", "cannot write its FITS file out/scene.fits: File too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    fs::remove_all(dir.path() / "out");
    const test::program_result batch =
        limited(c.kib, std::string("./lamina-batch -q ") + c.options + " -o out scene.qub");
    EXPECT_EQ(batch.status, 1);
    EXPECT_NE(batch.output.find(std::string("FAILED scene.qub: ") + c.reason + "\n"), std::string::npos)
        << batch.output;
    EXPECT_EQ(files_in("out"), std::vector<std::string>{"scene.json"});
    EXPECT_NE(test::read_text(dir / "out/scene.json").find("\"outcome\": \"failed\""), std::string::npos);
  }
#endif
#endif
}

}  // namespace
}  // namespace lamina
