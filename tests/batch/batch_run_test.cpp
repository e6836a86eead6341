/*
 * Runs batches over six tiny cubes and checks what an atomic stop flag leaves behind. The fixture
 * writes the cubes and plans their jobs once; each test hands those jobs to run_batch with its own
 * flag. The outcome counts of the summary are then compared with the files found on disk.
 */
#include "batch/batch_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "output/band_writer.h"
#include "test_support.h"

namespace lamina {
namespace {

namespace fs = std::filesystem;

class BatchStop : public ::testing::Test {
 protected:
  void SetUp() override {
    sample_cube_options tiny;
    tiny.swath_width = tiny.swath_height = 2;
    std::vector<std::string> cubes;
    for (int i = 0; i < 6; ++i) {
      cubes.push_back(dir_ / ("c" + std::to_string(i) + ".qub"));
      ASSERT_TRUE(write_sample_cube(cubes.back(), tiny));
    }
    options_.output_dir = dir_ / "out";
    // StopBeforeTheStartConvertsNothing iterates this folder, and directory_iterator throws on a
    // missing one.
    fs::create_directory(options_.output_dir);
    // The jobs take their output paths from options_, so output_dir must be set by now.
    jobs_ = plan_jobs(cubes, options_);
  }

  // Whether each band image of the job exists: all (1), none (0), some (-1).
  int images_of(const cube_job& job) const {
    int found = 0;
    for (int band = 0; band < FRAME_BANDS; ++band) {
      found += fs::exists(band_file_name(job.cube_path, job.output_dir, band));
    }
    return found == FRAME_BANDS ? 1 : found == 0 ? 0 : -1;
  }

  test::scratch_dir dir_;
  batch_options options_;
  std::vector<cube_job> jobs_;
  calib_source calib_{test::sample_calib_dir().string(), true};
};

// Once the stop is raised no cube starts; the cubes in progress finish with
// all their images, the others have none.
TEST_F(BatchStop, CubesInProgressFinishAndNoneStarts) {
  for (const unsigned jobs : {1u, 2u}) {
    SCOPED_TRACE(testing::Message() << jobs << " workers");
    // Images left by the one-worker round would count as complete in the two-worker round.
    fs::remove_all(options_.output_dir);
    fs::create_directory(options_.output_dir);
    options_.jobs = jobs;
    std::atomic<bool> stop{false};
    const batch_summary summary =
        run_batch(jobs_, options_, calib_, stop, [&stop](const cube_job&, const cube_report&, std::size_t) {
          stop.store(true);  // after the first cube
        });
    const std::size_t converted = summary.count(cube_outcome::converted);
    EXPECT_EQ(converted + summary.count(cube_outcome::not_started), jobs_.size());
    EXPECT_GE(converted, 1u);
    // With one worker exactly one cube converts and five are not started; with two, the second may
    // already be in progress, so one or two convert.
    EXPECT_LE(converted, jobs);
    int complete = 0;
    for (const cube_job& job : jobs_) {
      const int images = images_of(job);
      EXPECT_NE(images, -1) << job.cube_path;
      // A partial cube adds -1, but the check above has then already failed the test.
      complete += images;
    }
    EXPECT_EQ(static_cast<std::size_t>(complete), converted);
  }
}

TEST_F(BatchStop, StopBeforeTheStartConvertsNothing) {
  const std::atomic<bool> stop{true};
  const batch_summary summary = run_batch(jobs_, options_, calib_, stop, {});
  EXPECT_EQ(summary.count(cube_outcome::not_started), jobs_.size());
  // An empty folder also rules out files other than band images.
  EXPECT_EQ(std::distance(fs::directory_iterator(options_.output_dir), {}), 0);
}

}  // namespace
}  // namespace lamina
