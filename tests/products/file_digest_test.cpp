// The digests of files, and the store that keeps the calibration files'
// digests from one run to the next.
#include "products/file_digest.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"

namespace lamina {
namespace {

namespace fs = std::filesystem;

// Does a second run take a digest from the store while the file's stamp is
// unchanged, hash it again once the file changed, and ignore a store that
// is not what this program writes?
TEST(DigestCache, StoreIsUsedOnlyForAnUnchangedFile) {
#ifdef _WIN32
  GTEST_SKIP() << "no file has a stamp on Windows: the store keeps no digest there";
#endif
  test::scratch_dir dir;
  const std::string file = dir / "solar.qub", store = dir / "digests.json";
  test::write_text(file, "calibration values");
  const file_digest real = digest_file(file);
  {
    digest_cache first(store);
    EXPECT_EQ(first.of(file).sha256, real.sha256);
    first.save();
  }
  // A store whose digest differs from the file's: taken as it stands, which
  // shows the file was not read again.
  std::string text = test::read_text(store);
  const std::string fake(64, 'f');
  text.replace(text.find(real.sha256), 64, fake);
  test::write_text(store, text);
  EXPECT_EQ(digest_cache(store).of(file).sha256, fake);

  test::write_text(file, "calibration values, changed");  // another size, another time
  EXPECT_EQ(digest_cache(store).of(file).sha256, digest_file(file).sha256);

  for (const char* damaged :
       {"", "{", "{\"files\": [{\"path\": 1}]}", "[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]"}) {
    test::write_text(store, damaged);
    EXPECT_EQ(digest_cache(store).of(file).sha256, digest_file(file).sha256) << damaged;
  }
}

// A file read for its digest keeps its bytes for another reader only when
// it has no more than the limit's, and those are the file's: the digest is
// the same either way.
TEST(DigestFile, KeepsTheBytesUpToTheLimit) {
  const test::scratch_dir dir;
  for (const std::size_t size : {0, 1, 99, 100, 101, 70000}) {
    SCOPED_TRACE(size);
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7 + 3);
    const std::string path = dir / "file";
    test::write_text(path, content);
    const std::size_t limits[] = {100, 1 << 20};
    for (const std::size_t limit : limits) {
      kept_bytes keep;
      keep.limit = limit;
      keep.bytes.assign(5, 1);  // replaced
      const file_digest digest = digest_file(path, nullptr, &keep);
      EXPECT_TRUE(digest.read);
      EXPECT_EQ(digest.sha256, digest_bytes(content.data(), content.size()).sha256);
      EXPECT_EQ(keep.whole, size <= limit) << limit;
      const std::string kept(keep.bytes.begin(), keep.bytes.end());
      EXPECT_EQ(kept, size <= limit ? content : std::string()) << limit;
    }
  }
  kept_bytes keep;
  keep.limit = 100;
  EXPECT_FALSE(digest_file(dir / "missing", nullptr, &keep).read);
  EXPECT_FALSE(keep.whole);
}

}  // namespace
}  // namespace lamina
