#include "batch/cube_list.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "test_support.h"

namespace lamina {
namespace {

TEST(GatherCubes, ExpandsFoldersReadsTheListSortsAndDropsRepeats) {
  test::scratch_dir dir;
  std::filesystem::create_directories(dir.path() / "2004" / "deeper");
  std::filesystem::create_directory(dir.path() / "empty");
  for (const char* name : {"b.qub", "a.qub", "notes.txt", "C.QUB", "2004/d.Qub", "2004/deeper/e.qub"}) {
    test::write_text(dir / name, "");
  }
  std::filesystem::create_directory(dir.path() / "sub.qub");  // a folder, not a cube
  const std::string d = dir.path().string();
  for (const bool recursive : {false, true}) {
    SCOPED_TRACE(recursive ? "recursive" : "one level");
    std::istringstream list("z/last.qub\r\n\n" + d + "/./a.qub\n");
    const gathered_cubes found = gather_cubes({d, "x/given.qub"}, &list, recursive);
    EXPECT_FALSE(found.error);
    // The same file twice is kept once, in the spelling that sorts first.
    // What the folder holds is named as the platform joins paths.
    std::vector<std::string> expected = {d + "/./a.qub", d + test::native("/C.QUB"),
                                         d + test::native("/b.qub"), "x/given.qub", "z/last.qub"};
    if (recursive) {
      expected.insert(expected.begin() + 1,
                      {d + test::native("/2004/d.Qub"), d + test::native("/2004/deeper/e.qub")});
      EXPECT_EQ(found.unsearched, std::vector<std::string>{});
    } else {
      EXPECT_EQ(found.unsearched,
                std::vector<std::string>{d + test::native("/2004")});  // "empty" holds no cube
    }
    EXPECT_EQ(found.cubes, expected);
  }
  // Not a folder: taken as a cube path, which fails on its own.
  EXPECT_FALSE(gather_cubes({d + "/missing-folder/"}, nullptr, false).error);
}

// A NUL-separated list carries any name whole, line breaks and carriage
// returns included; in a line list the same bytes make other names.
TEST(GatherCubes, NullSeparatedListKeepsEveryByteOfAName) {
  const std::string names("in/bad\nvictim.qub\0in/cr\r.qub\0\0", 30);
  std::istringstream null_list(names);
  EXPECT_EQ(gather_cubes({}, &null_list, false, true).cubes,
            (std::vector<std::string>{"in/bad\nvictim.qub", "in/cr\r.qub"}));
  std::istringstream line_list("in/bad\nvictim.qub\n");
  EXPECT_EQ(gather_cubes({}, &line_list, false).cubes, (std::vector<std::string>{"in/bad", "victim.qub"}));
}

TEST(PlanJobs, PlacesImagesAndRefusesNameCollisions) {
  batch_options options;
  const std::vector<std::string> cubes = {"a/c.qub", "b/c.qub", "b/d.v2.qub"};
  std::vector<cube_job> beside = plan_jobs(cubes, options);
  EXPECT_EQ(beside[0].output_dir, "");
  EXPECT_EQ(beside[0].record_path, "a/c.json");
  EXPECT_EQ(info_of(product::fits).files(beside[0]).front(), "a/c.fits");
  EXPECT_EQ(band_image_path(beside[0], 0), "a/c - [000] 0.35054.png");
  EXPECT_EQ(beside[1].conflicts_with, "");

  options.output_dir = "out";
  const std::vector<cube_job> together = plan_jobs(cubes, options);
  EXPECT_EQ(together[0].output_dir, test::native("out/"));
  EXPECT_EQ(together[0].record_path, test::native("out/c.json"));
  EXPECT_EQ(together[0].conflicts_with, "");
  EXPECT_EQ(together[1].conflicts_with, "a/c.qub");
  EXPECT_EQ(together[2].conflicts_with, "");

  options.subdirs = true;
  const std::vector<cube_job> apart = plan_jobs(cubes, options);
  EXPECT_EQ(apart[0].output_dir, test::native("out/c/"));
  EXPECT_EQ(apart[2].output_dir, test::native("out/d.v2/"));
  EXPECT_EQ(apart[2].record_path,
            test::native("out/d.v2.json"));  // beside the folder: a failed cube leaves none
  EXPECT_EQ(info_of(product::fits).files(apart[2]).front(), test::native("out/d.v2/d.v2.fits"));
  EXPECT_EQ(apart[1].conflicts_with, "a/c.qub");  // both want out/c/

  // The root as the output folder: the images go into it like the record,
  // named after the cube's file name (lamina treats a one-character folder
  // as none).
  options.subdirs = false;
  options.output_dir = test::native("/");
  const std::vector<cube_job> root = plan_jobs(cubes, options);
  EXPECT_EQ(root[0].record_path, test::native("/c.json"));
  EXPECT_EQ(band_image_path(root[0], 0), test::native("/c - [000] 0.35054.png"));
  EXPECT_EQ(info_of(product::fits).files(root[0]).front(), test::native("/c.fits"));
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
