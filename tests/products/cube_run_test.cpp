#include "products/cube_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "output/band_encoder.h"
#include "products/cube_products.h"
#include "products/cube_record.h"
#include "test_support.h"

namespace lamina {
namespace {

namespace fs = std::filesystem;

// The run's band image encoder, raising `flag` as it encodes the first
// band: a request that comes once the cube's conversion is under way.
class raising_encoder final : public band_encoder {
 public:
  raising_encoder(const band_encoder& encoder, std::atomic<bool>& flag) : encoder_(encoder), flag_(flag) {}
  std::vector<unsigned char> encode(const band_samples& samples) const override {
    flag_.store(true);
    return encoder_.encode(samples);
  }

 private:
  const band_encoder& encoder_;
  std::atomic<bool>& flag_;
};

std::set<std::string> files_in(const fs::path& folder) {
  std::set<std::string> names;
  if (!fs::is_directory(folder)) return names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename() != ".lamina_locks") names.insert(entry.path().filename().string());
  }
  return names;
}

// A stop request leaves the cube in hand to finish (lamina-batch's Ctrl-C);
// one to abandon too gives it up at its next step, taking back its files,
// its record saying why; raised before the cube begins, either leaves
// nothing at all.
TEST(CubeRun, StopAndAbandon) {
  const struct {
    const char* name;
    bool abandon;  // the request abandons the cube in hand too
    bool before;   // raised before the cube begins, else as its first band is encoded
    cube_outcome outcome;
    std::size_t files;  // in the output folder, the record among them
  } cases[] = {
      {"stop before", false, true, cube_outcome::not_started, 0},
      {"abandon before", true, true, cube_outcome::not_started, 0},
      {"stop under way", false, false, cube_outcome::converted, FRAME_BANDS + 2},
      {"abandon under way", true, false, cube_outcome::failed, 1},
  };
  const test::scratch_dir dir;
  dir.make_cube("a.qub");
  calib_source calib(test::sample_calib_dir().string(), true);
  const deflate_encoder encoder(1);
  digest_cache digests;
  product_settings settings;
  settings.products.add_option("fits");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir / c.name;
    std::atomic<bool> flag{c.before};
    const raising_encoder images(encoder, flag);
    product_resources shared{calib, images, encoder, digests, &flag, {}};
    if (c.abandon) shared.abandon = &flag;
    const cube_job job = job_for(dir / "a.qub", out, false);
    const cube_result result = make_products(job, settings, shared, 2);
    EXPECT_EQ(result.outcome, c.outcome);
    const std::set<std::string> files = files_in(out);
    EXPECT_EQ(files.size(), c.files);
    if (c.outcome == cube_outcome::failed) {
      ASSERT_TRUE(result.failure.has_value());
      EXPECT_EQ(failure_text(*result.failure), "stopped before it was converted");
      EXPECT_EQ(files, std::set<std::string>{"a.json"});
      const record_reading record = read_cube_record(job.record_path);
      ASSERT_TRUE(record.record.has_value());
      EXPECT_EQ((*record.record)["outcome"].text(), "failed");
      ASSERT_EQ((*record.record)["messages"].items().size(), 1u);
      EXPECT_EQ((*record.record)["messages"].items()[0].text(), "stopped before it was converted");
    }
  }
}

}  // namespace
}  // namespace lamina
