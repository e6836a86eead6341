// Files as the platform layer writes them whole: a failed write says which
// step failed, and temporary files are swept only once their writer has
// gone.
#include "platform/atomic_write.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "test_support.h"

namespace lamina {
namespace {

namespace fs = std::filesystem;

// Does a write that fails name its step, its file and the system's reason,
// and leave nothing behind?
TEST(WriteFileAtomically, FailureNamesTheStep) {
  test::scratch_dir dir;
  fs::create_directory(dir.path() / "taken");
  EXPECT_FALSE(write_file_atomically(dir / "fine.bin", "abc", 3));
  EXPECT_EQ(test::read_text(dir / "fine.bin"), "abc");

  const std::optional<file_failure> into_missing = write_file_atomically(dir / "missing/a.bin", "abc", 3);
  ASSERT_TRUE(into_missing);
  EXPECT_EQ(into_missing->step, file_step::creating);
  EXPECT_EQ(into_missing->path, dir / "missing/a.bin");
  EXPECT_EQ(into_missing->system_error, ENOENT);

  const std::optional<file_failure> onto_folder = write_file_atomically(dir / "taken", "abc", 3);
  ASSERT_TRUE(onto_folder);
  EXPECT_EQ(onto_folder->step, file_step::renaming);
  EXPECT_NE(failure_reason(*onto_folder), "reason unknown");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 2);  // fine.bin and taken: no temporary

  // Without replacing, a taken name stays as it is and the rename says so.
  const std::optional<file_failure> kept = write_file_atomically(dir / "fine.bin", "xyz", 3, false);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->step, file_step::renaming);
  EXPECT_EQ(kept->system_error, EEXIST);
  EXPECT_EQ(test::read_text(dir / "fine.bin"), "abc");
  EXPECT_FALSE(write_file_atomically(dir / "new.bin", "xyz", 3, false));
  EXPECT_EQ(test::read_text(dir / "new.bin"), "xyz");
  // Replacing, a taken name gets the new bytes.
  EXPECT_FALSE(write_file_atomically(dir / "fine.bin", "xyz", 3));
  EXPECT_EQ(test::read_text(dir / "fine.bin"), "xyz");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 3);
}

// Is a temporary file left by a writer that went (a killed run) removed by
// the sweep, while one still being written stays? Files that merely look
// alike are not the sweep's.
TEST(RemoveStaleTemporaries, RemovesOnlyTheFilesOfWritersThatWent) {
  test::scratch_dir dir;
  const std::string folder = dir.path().string() + "/";
  std::string live_path;
  std::FILE* live = create_temporary_file(folder, live_path);
  ASSERT_NE(live, nullptr);
  std::string left_path;
  std::FILE* left = create_temporary_file(folder, left_path);
  ASSERT_NE(left, nullptr);
  std::fclose(left);  // its writer is gone: as after a kill, it was never renamed
  for (const char* other : {".lamina-ABCDEF", ".lamina-abc", "lamina-abcdef", ".lamina-abcdef.png"})
    test::write_text(dir / other, "");

  EXPECT_EQ(remove_stale_temporaries(folder), 1);
  EXPECT_FALSE(fs::exists(left_path));
  EXPECT_TRUE(fs::exists(live_path));
  for (const char* other : {".lamina-ABCDEF", ".lamina-abc", "lamina-abcdef", ".lamina-abcdef.png"})
    EXPECT_TRUE(fs::exists(dir.path() / other)) << other;
  std::fclose(live);
  EXPECT_EQ(remove_stale_temporaries(folder), 1);
  EXPECT_FALSE(fs::exists(live_path));
}

}  // namespace
}  // namespace lamina
