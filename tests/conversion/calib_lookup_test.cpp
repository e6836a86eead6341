#include "conversion/calib_lookup.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"

namespace lamina {
namespace {

namespace fs = std::filesystem;

// The two places in order: "calib" in the folder as started, then the
// installed place above the executable's own folder.
TEST(CalibLookup, CandidatesInLookupOrder) {
  const struct {
    const char* program_folder;
    const char* executable_folder;
    const char* beside;
    const char* installed;
  } cases[] = {
#ifdef _WIN32
      // The installed place is spelt with Windows' separator; the folder as
      // started keeps the user's.
      {"C:\\lamina\\bin\\", "C:\\lamina\\bin\\", "C:\\lamina\\bin\\calib",
       "C:\\lamina\\share\\lamina\\calib"},
      {".\\", "C:\\build\\", ".\\calib", "C:\\share\\lamina\\calib"},
      {"tools/bin/", "Z:\\opt\\bin\\", "tools/bin/calib", "Z:\\opt\\share\\lamina\\calib"},
      {"C:\\", "C:\\", "C:\\calib", "C:\\share\\lamina\\calib"},
      // The system does not tell: ".." is left for it to resolve.
      {"links\\", "", "links\\calib", "links\\../share/lamina/calib"},
#else
      {"/usr/bin/", "/usr/bin/", "/usr/bin/calib", "/usr/share/lamina/calib"},
      {"./", "/home/me/build/", "./calib", "/home/me/share/lamina/calib"},
      // A link on PATH to an installed executable: the installed place is the real one's.
      {"/usr/local/bin/", "/opt/lamina/bin/", "/usr/local/bin/calib", "/opt/lamina/share/lamina/calib"},
      {"/", "/", "/calib", "/share/lamina/calib"},
      // The system does not tell: ".." is left for it to resolve.
      {"links/", "", "links/calib", "links/../share/lamina/calib"},
#endif
  };
  for (const auto& c : cases) {
    const std::vector<calib_folder> found = calib_folder_candidates(c.program_folder, c.executable_folder);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].place, calib_place::beside_executable);
    EXPECT_EQ(found[0].path, c.beside) << c.program_folder;
    EXPECT_EQ(found[1].place, calib_place::installed);
    EXPECT_EQ(found[1].path, c.installed) << c.program_folder;
  }
}

// The first place that is a folder wins; with none, the first.
TEST(CalibLookup, ChoosesTheFirstFolderThatExists) {
  const struct {
    const char* beside;     // "dir", "file" or "" (missing)
    const char* installed;  // "dir" or ""
    calib_place chosen;
  } cases[] = {
      {"", "", calib_place::beside_executable}, {"dir", "", calib_place::beside_executable},
      {"", "dir", calib_place::installed},      {"dir", "dir", calib_place::beside_executable},
      {"file", "dir", calib_place::installed},  {"file", "", calib_place::beside_executable},
  };
  for (const auto& c : cases) {
    test::scratch_dir dir;
    fs::create_directories(dir.path() / "prefix/bin");
    const std::string bin = dir / "prefix/bin/";
    const std::string beside = bin + "calib";
    // As the lookup spells it: with the platform's separator throughout.
    const std::string installed = (dir.path() / "prefix/share/lamina/calib").make_preferred().string();
    if (std::string(c.beside) == "dir") fs::create_directory(beside);
    if (std::string(c.beside) == "file") test::write_text(beside, "");
    if (std::string(c.installed) == "dir") fs::create_directories(installed);

    const calib_folder chosen = choose_calib_folder(calib_folder_candidates(bin, bin));
    EXPECT_EQ(chosen.place, c.chosen) << c.beside << " " << c.installed;
    EXPECT_EQ(chosen.path, c.chosen == calib_place::installed ? installed : beside);
  }
}

}  // namespace
}  // namespace lamina
