#include "platform/paths.h"

#include <gtest/gtest.h>

namespace lamina {
namespace {

// How each path splits: its folder part, its last component, the name
// without its extension, and the prefix a folder gives file names.
TEST(Paths, SplitsAtTheLastSeparator) {
  const struct {
    const char* path;
    const char* folder;
    const char* base;
    const char* stem;
  } cases[] = {
      {"/data/cube.qub", "/data/", "cube.qub", "/data/cube"},
      {"cube.qub", "", "cube.qub", "cube"},
      {"/cube", "/", "cube", "/cube"},
      {"dir/", "dir/", "", "dir/"},
      {"a.b.qub", "", "a.b.qub", "a.b"},
      {"data.v2/cube", "data.v2/", "cube", "data.v2/cube"},  // no dot in the last component
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_folder(c.path), c.folder) << c.path;
    EXPECT_EQ(path_base_name(c.path), c.base) << c.path;
    EXPECT_EQ(without_extension(c.path), c.stem) << c.path;
  }
}

TEST(Paths, FolderPrefixEndsWithOneSeparator) {
  EXPECT_EQ(folder_prefix("out"), "out/");
  EXPECT_EQ(folder_prefix("out/"), "out/");
  EXPECT_EQ(folder_prefix("/"), "/");
  EXPECT_EQ(folder_prefix(""), "");  // never a lone separator: no writing into /
}

}  // namespace
}  // namespace lamina
