// The file ledger: which names a conversion may take, and what it keeps of
// the files it put in place.
#include "products/file_ledger.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "products/file_digest.h"
#include "test_support.h"

namespace lamina {
namespace {

namespace fs = std::filesystem;

// Is a name taken only where it is free, the cube's earlier conversion's,
// or with --overwrite, and a user's file (or a folder) left as it stands
// otherwise? Is each file put kept with its size and digest, and taken back
// when asked?
TEST(FileLedger, TakesOnlyTheNamesItMay) {
  test::scratch_dir dir;
  const std::string bytes = "band image bytes";
  const struct {
    const char* what;
    std::string standing;  // what stands at the name first: "file", "folder" or nothing ("")
    bool earlier;          // the name is the cube's earlier conversion's
    bool overwrite;
    bool put;              // whether it is put in place
    failure_kind refusal;  // why not, when not
  } cases[] = {
      {"a free name", "", false, false, true, {}},
      {"the earlier conversion's file", "file", true, false, true, {}},
      {"a user's file", "file", false, false, false, failure_kind::not_ours},
      {"a user's file with --overwrite", "file", false, true, true, {}},
      {"a folder", "folder", false, false, false, failure_kind::product_file},
      {"a folder with --overwrite", "folder", false, true, false, failure_kind::product_file},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir / ("band" + std::to_string(index++) + ".png");
    if (c.standing == "file") test::write_text(path, "the user's own");
    if (c.standing == "folder") fs::create_directory(path);
    file_ledger ledger(c.earlier ? std::set<std::string>{path} : std::set<std::string>{}, c.overwrite);
    const std::optional<cube_failure> failed = ledger.put(product::images, path, bytes.data(), bytes.size());
    EXPECT_EQ(!failed, c.put);
    EXPECT_EQ(ledger.wrote(path), c.put);
    if (!c.put) {
      ASSERT_TRUE(failed);
      EXPECT_EQ(failed->kind, c.refusal);
      EXPECT_EQ(failed->what, product::images);
      EXPECT_EQ(failed->file.path, path);
      if (c.standing == "file") {
        EXPECT_EQ(test::read_text(path), "the user's own");
      } else {
        EXPECT_TRUE(fs::is_directory(path));
      }
      EXPECT_TRUE(ledger.written(product::images).empty());
      continue;
    }
    EXPECT_EQ(test::read_text(path), bytes);
    const std::map<std::string, written_file> written = ledger.written(product::images);
    ASSERT_EQ(written.count(path), 1u);
    EXPECT_EQ(written.at(path).size, bytes.size());
    EXPECT_EQ(written.at(path).sha256, digest_bytes(bytes.data(), bytes.size()).sha256);
    EXPECT_TRUE(ledger.written(product::fits).empty());
    ledger.take_back(path);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(ledger.wrote(path));
  }

  file_ledger ledger({}, false);
  for (const char* name : {"a.png", "b.fits"})
    ASSERT_FALSE(ledger.put(product::images, dir / name, bytes.data(), bytes.size()));
  ledger.take_back_all();
  EXPECT_FALSE(fs::exists(dir / "a.png"));
  EXPECT_FALSE(fs::exists(dir / "b.fits"));
  EXPECT_TRUE(ledger.written(product::images).empty());
}

}  // namespace
}  // namespace lamina
