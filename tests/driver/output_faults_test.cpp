// Output places that fail under a whole-program run: lamina names the band,
// leaves nothing half-written and ends with status -1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "output/band_writer.h"
#include "test_support.h"

namespace lamina {
namespace {

namespace fs = std::filesystem;

// A read-only output folder: one ERROR line naming the first band's file.
// Root may write anywhere, so as root lamina runs as the user nobody, from a
// copy in the scratch folder (the build folder may be closed to nobody).
TEST(OutputFaults, ReadOnlyFolder) {
  test::program_dir dir;
  fs::copy_file(LAMINA_BIN, dir.path() / "lamina-copy");
  ASSERT_TRUE(write_sample_cube(dir / "scene.qub", sample_cube_options()));
  fs::create_directory(dir.path() / "out");
  fs::permissions(dir.path() / "out",
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  const std::string as_user = geteuid() == 0 ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : "";
  const test::program_result result = dir.run(as_user + "./lamina-copy scene.qub 1 out");
  EXPECT_EQ(result.status, 255);
  EXPECT_NE(result.output.find("\n\nERROR opening out/scene - [000] 0.35054.png!\n"), std::string::npos)
      << result.output;
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "out"), {}), 0);
}

#ifdef LAMINA_BATCH_BIN
// lamina-batch with a read-only output folder: refused before any cube, with
// the system's reason. (The calibration folder beside the copy is empty: the
// run stops before it would be read.)
TEST(OutputFaults, BatchRefusesAReadOnlyFolder) {
  test::program_dir dir(false);
  fs::copy_file(LAMINA_BATCH_BIN, dir.path() / "lamina-batch-copy");
  ASSERT_TRUE(write_sample_cube(dir / "scene.qub", sample_cube_options()));
  fs::create_directory(dir.path() / "out");
  fs::permissions(dir.path() / "out",
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  const std::string as_user = geteuid() == 0 ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : "";
  const test::program_result result = dir.errors(as_user + "./lamina-batch-copy -o out scene.qub");
  EXPECT_EQ(result.output, "lamina-batch: cannot write into the output folder out: Permission denied\n");
  EXPECT_EQ(result.status, 2);
}
#endif

// A full disk, simulated by a file-size limit of 4 KiB with SIGXFSZ ignored:
// writes fail mid-file. lamina reports the band and removes the incomplete
// file. lamina-batch fails that cube on its first image; a cube of zeros
// gets small images that still fit but fails on its record (some 60 KB), and
// takes its images back: each failure names its file, nothing is left.
TEST(OutputFaults, FullDisk) {
  test::program_dir dir;
  ASSERT_TRUE(write_sample_cube(dir / "scene.qub", sample_cube_options()));
  sample_cube_options dark;
  dark.counts = [](int, int, int) { return 0; };
  dark.background_mode_ir = "ZERO_SUB";
  ASSERT_TRUE(write_sample_cube(dir / "zeros.qub", dark));
  fs::create_directory(dir.path() / "out");
  const std::string limit = "ulimit -f 4; trap '' XFSZ; ";

  const test::program_result lamina = dir.run(limit + "./lamina scene.qub 1 out");
  EXPECT_EQ(lamina.status, 255);
  EXPECT_NE(
      lamina.output.find("Exposure: VIS = 320, IR = 160\n\nERROR writing out/scene - [000] 0.35054.png!\n"),
      std::string::npos)
      << lamina.output;
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "out"), {}), 0);

#ifdef LAMINA_BATCH_BIN
  const test::program_result batch = dir.run(limit + "./lamina-batch -q -o out scene.qub zeros.qub");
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
}

}  // namespace
}  // namespace lamina
