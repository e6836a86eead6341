#include "platform/paths.h"

#include <gtest/gtest.h>

namespace lamina {
namespace {

// How each path splits: its folder part, its last component, the name
// without its extension, and the prefix a folder gives file names. On
// Windows '\' separates folders as '/' does, also both in one path; on
// POSIX systems '\' is a character of a name like any other.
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
#ifdef _WIN32
      {"C:\\data\\cube.qub", "C:\\data\\", "cube.qub", "C:\\data\\cube"},
      {"sub\\dir/cube.qub", "sub\\dir/", "cube.qub", "sub\\dir/cube"},
      {"sub/dir\\cube.qub", "sub/dir\\", "cube.qub", "sub/dir\\cube"},
      {"data.v2\\cube", "data.v2\\", "cube", "data.v2\\cube"},
      {"\\\\server\\share\\c.QUB", "\\\\server\\share\\", "c.QUB", "\\\\server\\share\\c"},
      {"C:\\", "C:\\", "", "C:\\"},
#else
      {"sub\\cube.qub", "", "sub\\cube.qub", "sub\\cube"},
      {"data.v2\\cube", "", "data.v2\\cube", "data"},
      {"dir/a\\b.qub", "dir/", "a\\b.qub", "dir/a\\b"},
#endif
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_folder(c.path), c.folder) << c.path;
    EXPECT_EQ(path_base_name(c.path), c.base) << c.path;
    EXPECT_EQ(without_extension(c.path), c.stem) << c.path;
  }
}

// A folder that ends in no separator gets the platform's own: '/', or '\'
// on Windows, where one that ends in '/' keeps it.
TEST(Paths, FolderPrefixEndsWithOneSeparator) {
  const struct {
    const char* folder;
    const char* prefix;
  } cases[] = {
      {"out/", "out/"},
      {"/", "/"},
      {"", ""},  // never a lone separator: no writing into /
#ifdef _WIN32
      {"out", "out\\"},
      {"bt/out2", "bt/out2\\"},
      {"out\\", "out\\"},
      {"C:\\", "C:\\"},
      {"C:\\data/", "C:\\data/"},
#else
      {"out", "out/"},  {"out\\", "out\\/"},
#endif
  };
  for (const auto& c : cases) EXPECT_EQ(folder_prefix(c.folder), c.prefix) << c.folder;
}

}  // namespace
}  // namespace lamina
