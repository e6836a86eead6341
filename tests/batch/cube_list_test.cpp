#include "batch/cube_list.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "test_support.h"

namespace lamina {
namespace {

TEST(GatherCubes, ExpandsFoldersReadsTheListSortsAndDropsRepeats) {
  test::scratch_dir dir;
  for (const char* name : {"b.qub", "a.qub", "notes.txt", "c.QUB"}) test::write_text(dir / name, "");
  std::filesystem::create_directory(dir.path() / "sub.qub");  // a folder, not a cube
  const std::string d = dir.path().string();
  std::istringstream list("z/last.qub\r\n\n" + d + "/./a.qub\n");
  std::string error;
  const std::vector<std::string> cubes = gather_cubes({d, "x/given.qub"}, &list, error);
  EXPECT_EQ(error, "");
  // The same file twice is kept once, in the spelling that sorts first.
  EXPECT_EQ(cubes, (std::vector<std::string>{d + "/./a.qub", d + "/b.qub", "x/given.qub", "z/last.qub"}));

  gather_cubes({d + "/missing-folder/"}, nullptr, error);
  EXPECT_EQ(error, "");  // not a folder: taken as a cube path, which fails on its own
}

TEST(PlanJobs, PlacesImagesAndRefusesNameCollisions) {
  batch_options options;
  const std::vector<std::string> cubes = {"a/c.qub", "b/c.qub", "b/d.v2.qub"};
  std::vector<cube_job> beside = plan_jobs(cubes, options);
  EXPECT_EQ(beside[0].output_dir, "");
  EXPECT_EQ(beside[1].conflicts_with, "");

  options.output_dir = "out";
  const std::vector<cube_job> together = plan_jobs(cubes, options);
  EXPECT_EQ(together[0].output_dir, "out/");
  EXPECT_EQ(together[0].conflicts_with, "");
  EXPECT_EQ(together[1].conflicts_with, "a/c.qub");
  EXPECT_EQ(together[2].conflicts_with, "");

  options.subdirs = true;
  const std::vector<cube_job> apart = plan_jobs(cubes, options);
  EXPECT_EQ(apart[0].output_dir, "out/c/");
  EXPECT_EQ(apart[2].output_dir, "out/d.v2/");
  EXPECT_EQ(apart[1].conflicts_with, "a/c.qub");  // both want out/c/
}

// N shards together hold every job exactly once.
TEST(SelectShard, SharesCoverTheListOnce) {
  std::vector<cube_job> jobs(10);
  for (std::size_t i = 0; i < jobs.size(); ++i) jobs[i].cube_path = std::to_string(i);
  for (unsigned count = 1; count <= 4; ++count) {
    std::multiset<std::string> seen;
    for (unsigned index = 0; index < count; ++index) {
      for (const cube_job& job : select_shard(jobs, index, count)) seen.insert(job.cube_path);
    }
    EXPECT_EQ(seen.size(), jobs.size());
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), jobs.size());
  }
  EXPECT_TRUE(select_shard(jobs, 11, 12).empty());
}

}  // namespace
}  // namespace lamina
