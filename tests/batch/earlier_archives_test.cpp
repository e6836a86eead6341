// What earlier versions of lamina-batch wrote stays usable: an archive they
// converted is skipped whole, its records go into a catalogue, and their
// catalogues are migrated in place with their rows kept.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>

#include "batch/catalogue.h"
#include "batch/catalogue_rows.h"
#include "products/cube_record.h"
#include "products/file_digest.h"
#include "test_support.h"

namespace lamina {
namespace {

namespace fs = std::filesystem;
using test::rows;

const fs::path FIXTURES = LAMINA_FIXTURES;

std::map<std::string, std::string> digests_of(const fs::path& folder) {
  std::map<std::string, std::string> digests;
  // Not the calibration digests' cache, which a run keeps up to date.
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string()[0] != '.')
      digests[entry.path().filename().string()] = digest_file(entry.path().string()).sha256;
  }
  return digests;
}

// Is an archive converted by version 0.3 (--fits --preview --catalog)
// skipped whole, its products untouched, its records read, and is its
// catalogue migrated with the rows it had?
TEST(EarlierArchives, Version03ArchiveIsSkippedWholeAndItsCatalogueMigrated) {
  test::program_dir dir;
  fs::copy(FIXTURES / "archive-0.3", dir.path(), fs::copy_options::recursive);
  // The spectrum pictures are kept under another name in the repository
  // ("<cube> - profile.svg"): they go back to the name the run gave them.
  for (const char* cube : {"c", "e"}) {
    fs::rename(dir.path() / "out" / (std::string(cube) + " - profile.svg"),
               dir.path() / "out" / (std::string(cube) + " - spectrum.svg"));
  }
  const std::map<std::string, std::string> before = digests_of(dir.path() / "out");

  const test::program_result run =
      dir.run("lamina-batch", "-q --skip-existing --fits --preview --catalog cat.db -o out in");
  EXPECT_EQ(run.status, 1) << run.errors;  // d.qub, whose label is refused, fails again
  EXPECT_EQ(test::batch_summary(run), "Converted 0 (0 with problems), skipped 2, failed 1") << run.output;
  std::map<std::string, std::string> after = digests_of(dir.path() / "out");
  EXPECT_NE(after.at("d.json"), before.at("d.json"));  // the failed cube's record, written again
  after.erase("d.json");
  std::map<std::string, std::string> kept = before;
  kept.erase("d.json");
  EXPECT_EQ(after, kept);

  const std::string catalogue = dir / "cat.db";
  EXPECT_EQ(rows(catalogue, "PRAGMA user_version"),
            std::vector<std::string>{std::to_string(catalogue_layout())});
  EXPECT_EQ(rows(catalogue, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  // The rows of 0.3, kept, and those this run wrote for the same records
  // (its paths are those of this folder) alike in every column that holds
  // no path.
  std::string columns;
  for (const std::string& row : rows(catalogue, "SELECT name FROM pragma_table_info('cubes')")) {
    if (row != "id" && row.size() > 5 && row.compare(row.size() - 5, 5, "_path") == 0) continue;
    if (row != "id") columns += (columns.empty() ? "" : ", ") + row;
  }
  const std::string folder = dir.path().string();
  const std::vector<std::string> old_rows =
      rows(catalogue, "SELECT " + columns + " FROM cubes WHERE record_path NOT LIKE '" + folder +
                          "%' ORDER BY cube_name");
  const std::vector<std::string> new_rows =
      rows(catalogue,
           "SELECT " + columns + " FROM cubes WHERE record_path LIKE '" + folder + "%' ORDER BY cube_name");
  ASSERT_EQ(old_rows.size(), 3u);
  EXPECT_EQ(old_rows[0], new_rows[0]);  // c.qub
  EXPECT_EQ(old_rows[2], new_rows[2]);  // e.qub; d.qub failed again at another date
  EXPECT_EQ(rows(catalogue, "SELECT count(*) FROM bands"), std::vector<std::string>{"1408"});  // 2 x 2 x 352

  const test::program_result from_records = dir.run("lamina-batch", "--from-records --catalog again.db out");
  EXPECT_EQ(from_records.status, 0) << from_records.errors;
  EXPECT_NE(from_records.output.find("Read 3 records"), std::string::npos) << from_records.output;
}

// Is a record of the first layout (no "format" field, products by name)
// read as today's: its texts without quotes, "not applicable" as null, its
// products as the files of the record's folder?
TEST(EarlierArchives, FirstLayoutRecordIsReadAsItsUpgrade) {
  const record_reading reading = read_cube_record((FIXTURES / "first-layout" / "c.json").string());
  ASSERT_TRUE(reading.record) << reading.problem;
  const json_value& record = *reading.record;
  EXPECT_EQ(record["format"], json_value(FIRST_LAYOUT));
  EXPECT_EQ(record["label"]["background_mode_ir"], json_value("SINGLE"));
  EXPECT_TRUE(record["label"]["sampling_mode_vis"].is_null());
  EXPECT_TRUE(record["label"]["exposure_vis"].is_null());
  EXPECT_EQ(record["label"]["exposure_ir"], json_value(160.0));
  EXPECT_TRUE(record["identity"].is_null());
  const json_value& images = record["products"]["images"];
  ASSERT_EQ(images.items().size(), 352u);
  EXPECT_EQ(images.items()[96]["path"], json_value("c - [096] 0.88421.png"));
  EXPECT_EQ(record["products"]["fits"].items().front()["path"], json_value("c.fits"));

  // It owns the files of its products, and none of another folder.
  const cube_job job = job_for("in/c.qub", "out", false);
  const std::set<std::string> owned = files_named(reading, job).files;
  EXPECT_EQ(owned.count(test::native("out/c - [351] 5.10800.png")), 1u);
  EXPECT_EQ(owned.count(test::native("out/c - spectrum.svg")), 1u);
}

}  // namespace
}  // namespace lamina
