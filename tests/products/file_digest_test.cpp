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

}  // namespace
}  // namespace lamina
