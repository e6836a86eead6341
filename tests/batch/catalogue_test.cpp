// lamina-batch --catalog: the SQLite catalogue of an archive, written as the
// cubes are converted or built from their records, and queried as users
// query it.
#include "batch/catalogue.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "batch/catalogue_rows.h"
#include "test_support.h"

namespace lamina {
namespace {

namespace fs = std::filesystem;
using test::rows;

class Catalogue : public ::testing::Test {
 protected:
  // Two cubes of target TITAN and one of RHEA at three times (the RHEA one
  // during the last day of 2009, the others just outside 2009's last eight
  // months), and a cube whose label is refused.
  void SetUp() override {
    const struct {
      const char* name;
      const char* target;
      const char* start;
    } cubes[] = {{"a", "TITAN", "2009-120T06:12:43.001Z"},
                 {"b", "RHEA", "2009-365T01:00:00Z"},
                 {"c", "Titan", "2010-001T00:00:00Z"}};
    for (const auto& c : cubes) {
      sample_cube_options o;
      o.swath_width = 8;
      o.swath_height = 4;
      o.identity = sample_identity();
      o.identity->target_name = c.target;
      o.identity->start_time = c.start;
      dir_.make_cube(std::string("in/") + c.name + ".qub", o);
    }
    test::write_text(dir_ / "in/d.qub", "END\r\n");
  }

  test::program_result batch(const std::string& arguments) {
    return dir_.run("lamina-batch", "-q " + arguments);
  }
  std::vector<std::string> query(const std::string& sql) { return rows(dir_ / "cat.db", sql); }

  test::program_dir dir_;
};

// Does each cube of a run get its rows, once however often it is converted,
// with the record's identity, outcome and statistics; and do the README's
// example queries (the same texts) answer what they say? A time on the last
// day of a range is in it: the range ends before the first day left out.
TEST_F(Catalogue, OneRowPerCubeOfTheRun) {
  EXPECT_EQ(batch("--catalog cat.db -o out in").status, 1);
  EXPECT_EQ(batch("--catalog cat.db -o out in").status, 1);  // converted again: replaced
  EXPECT_EQ(query("SELECT count(*) FROM cubes"), std::vector<std::string>{"4"});
  EXPECT_EQ(query("SELECT count(*) FROM bands"), std::vector<std::string>{"1056"});  // 3 cubes x 352
  // TITAN and Titan are one target.
  EXPECT_EQ(query("SELECT count(*) FROM stages"), std::vector<std::string>{"21"});
  EXPECT_EQ(query("PRAGMA user_version"), std::vector<std::string>{std::to_string(catalogue_layout())});
  EXPECT_EQ(query("PRAGMA application_id"),
            std::vector<std::string>{std::to_string(CATALOGUE_APPLICATION_ID)});
  EXPECT_EQ(query("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  EXPECT_EQ(query("SELECT cube_name, start_time, swath_width, sampling_mode_ir, fits_path IS NULL FROM cubes "
                  "WHERE target_name = 'TITAN' ORDER BY start_time"),
            (std::vector<std::string>{"a.qub|2009-04-30T06:12:43.001|8|NORMAL|1",
                                      "c.qub|2010-01-01T00:00:00|8|NORMAL|1"}));
  EXPECT_EQ(query("SELECT cube_name, target_name, start_time FROM cubes WHERE start_time >= '2009-05-01' AND "
                  "start_time < '2010-01-01' ORDER BY start_time"),
            std::vector<std::string>{"b.qub|RHEA|2009-12-31T01:00:00"});
  EXPECT_EQ(query("SELECT cube_name, substr(problem, 1, 14) FROM cubes WHERE outcome = 'failed'"),
            std::vector<std::string>{"d.qub|label refused:"});
  // A band's statistics as the record gives them.
  EXPECT_EQ(query("SELECT valid, null_count, mean > 0 FROM bands JOIN cubes ON cubes.id = cube_id "
                  "WHERE cube_name = 'a.qub' AND band = 200"),
            std::vector<std::string>{"32|0|1"});
}

// Do the queries of the catalogue's reference, taken from it as they
// stand, answer what they say of a catalogue whose targets differ in case
// and one of whose cubes misses data?
TEST_F(Catalogue, DocumentedQueriesAnswer) {
  sample_cube_options holes;
  holes.swath_width = 8;
  holes.swath_height = 4;
  holes.identity = sample_identity();
  holes.identity->target_name = "titan";
  holes.identity->start_time = "2009-200T00:00:00Z";
  holes.null_fraction = 0.25;
  dir_.make_cube("in/e.qub", holes);
  ASSERT_EQ(batch("--catalog archive.db -o out in").status, 1);
  const std::string docs = test::read_text(fs::path(LAMINA_DOCS) / "products.md");
  const std::size_t begin = docs.find("<!-- begin catalogue queries -->");
  const std::size_t end = docs.find("<!-- end catalogue queries -->");
  ASSERT_LT(begin, end);
  std::vector<std::string> queries;
  const std::string lead = "    sqlite3 archive.db \"";
  for (std::size_t at = docs.find(lead, begin); at < end; at = docs.find(lead, at + 1)) {
    const std::size_t from = at + lead.size();
    queries.push_back(docs.substr(from, docs.find("\"\n", from) - from));
  }
  const std::vector<std::vector<std::string>> answers = {
      {"a.qub|2009-04-30T06:12:43.001", "e.qub|2009-07-19T00:00:00", "c.qub|2010-01-01T00:00:00"},
      {"e.qub|2009-07-19T00:00:00"},
      {"a.qub|2.00167|", "b.qub|2.00167|", "c.qub|2.00167|", "e.qub|2.00167|"},
      {"a.qub|1.0", "b.qub|1.0", "c.qub|1.0"},
      {"d.qub|label refused: The label does not set ^QUBE, SUFFIX_ITEMS item 1, SUFFIX_ITEMS item 2, "
       "EXPOSURE_DURATION item 1, EXPOSURE_DURATION item 2, SAMPLING_MODE_ID item 1, SAMPLING_MODE_ID item "
       "2"},
  };
  ASSERT_EQ(queries.size(), answers.size());
  for (std::size_t i = 0; i < queries.size(); ++i) {
    std::vector<std::string> found = rows(dir_ / "archive.db", queries[i]);
    // The means differ from cube to cube: each is there.
    if (i == 2) {
      for (std::string& row : found) {
        EXPECT_NE(row.back(), '|') << row;
        row.erase(row.rfind('|') + 1);
      }
    }
    EXPECT_EQ(found, answers[i]) << queries[i];
  }
  EXPECT_EQ(rows(dir_ / "archive.db", "SELECT round(null_share, 2) FROM cubes WHERE cube_name = 'e.qub'"),
            std::vector<std::string>{"0.25"});
}

// Is the catalogue built from the records alone the one the run built, row
// for row, and does building it twice change nothing?
TEST_F(Catalogue, BuiltFromRecordsEqualsTheRun) {
  ASSERT_EQ(batch("--catalog cat.db --fits -o out in").status, 1);
  const test::program_result built = dir_.run("lamina-batch", "--from-records --catalog again.db out");
  EXPECT_EQ(built.status, 0) << built.errors;
  EXPECT_NE(built.output.find("Read 4 records"), std::string::npos) << built.output;
  ASSERT_EQ(dir_.run("lamina-batch", "--from-records --catalog again.db out").status, 0);
  // Every column but the ids, which follow the order the cubes were written.
  const std::string cubes = "SELECT * FROM cubes ORDER BY record_path";
  const std::string bands =
      "SELECT record_path, band, bands.file, wavelength, label_wavelength, valid, clipped, null_count, "
      "saturated, "
      "missing, not_finite, min, max, mean, std FROM bands JOIN cubes ON cubes.id = cube_id "
      "ORDER BY record_path, band";
  const std::string stages =
      "SELECT record_path, position, stage, stages.outcome, file, file_size, file_sha256 FROM stages "
      "JOIN cubes ON cubes.id = cube_id ORDER BY record_path, position";
  for (const std::string& sql : {cubes, bands, stages}) {
    std::vector<std::string> run = rows(dir_ / "cat.db", sql), records = rows(dir_ / "again.db", sql);
    if (sql == cubes) {
      for (auto* list : {&run, &records}) {
        for (std::string& row : *list) row = row.substr(row.find('|'));
      }
    }
    EXPECT_EQ(run, records) << sql;
  }
}

// Do three runs started together on a catalogue that does not exist yet
// all finish, with no row lost and the file whole? Making the tables and
// setting the journal mode wait for each other.
TEST_F(Catalogue, RunsShareOneNewCatalogue) {
  std::vector<std::unique_ptr<test::started_program>> runs;
  for (const char* folder : {"one", "two", "three"}) {
    runs.push_back(std::make_unique<test::started_program>(
        "./lamina-batch",
        test::words(std::string("-q --catalog cat.db -o ") + folder + " in/a.qub in/b.qub in/c.qub"),
        test::run_options{dir_.path(), {}, {}}));
  }
  for (auto& run : runs) {
    const test::program_result result = run->wait();
    EXPECT_EQ(result.status, 0) << result.errors;
  }
  EXPECT_EQ(query("SELECT count(*) FROM cubes"), std::vector<std::string>{"9"});
  EXPECT_EQ(query("SELECT count(*) FROM bands"), std::vector<std::string>{"3168"});
  EXPECT_EQ(query("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

// Is a file that is not a catalogue of this version's layout (another
// application's database, a later layout, one whose columns were dropped)
// refused before any cube is converted, naming what was found, and left
// byte for byte as it was, its journal mode included?
TEST_F(Catalogue, FilesNotOursAreRefusedUnchanged) {
  const std::string layout = std::to_string(catalogue_layout());
  const struct {
    const char* sql;
    std::string why;
  } cases[] = {
      {"PRAGMA user_version = 7",
       "it is a catalogue of a later layout (user_version 7) than this version writes (" + layout + ")"},
      {"CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT)",
       "it is not a catalogue of lamina-batch: it holds tables of its own (user_version 0)"},
      {"PRAGMA application_id = 1234", "it is the database of another application (application_id 1234)"},
      {"CREATE TABLE cubes (id INTEGER PRIMARY KEY, target_name TEXT); PRAGMA user_version = 1",
       "it is not a catalogue of lamina-batch: its table cubes is not one"},
  };
  for (const auto& c : cases) {
    fs::remove(dir_ / "cat.db");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "cat.db").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, c.sql, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    const std::string before = test::read_text(dir_ / "cat.db");
    const test::program_result result = batch("--catalog cat.db -o out in");
    EXPECT_EQ(result.status, 2) << c.sql;
    EXPECT_EQ(result.errors, "lamina-batch: cannot open the catalogue cat.db: " + c.why + "\n");
    EXPECT_EQ(test::read_text(dir_ / "cat.db"), before) << c.sql;
    EXPECT_FALSE(fs::exists(dir_ / "cat.db-wal")) << c.sql;
    EXPECT_FALSE(fs::exists(dir_.path() / "out")) << c.sql;
  }
  // A catalogue of this layout whose column someone dropped says which.
  fs::remove(dir_ / "cat.db");
  ASSERT_EQ(dir_.run("lamina-batch", "--from-records --catalog cat.db in").status, 0);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((dir_ / "cat.db").c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "ALTER TABLE cubes DROP COLUMN spectrum_path", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  const test::program_result dropped = batch("--catalog cat.db -o out in");
  EXPECT_EQ(dropped.status, 2);
  EXPECT_EQ(dropped.errors,
            "lamina-batch: cannot open the catalogue cat.db: it lacks the column "
            "cubes.spectrum_path of its layout " +
                layout + "\n");
}

// Is a record reached twice (its folder given twice, a link to the folder)
// one row; does a run with an unusable record end with status 1, naming it
// on the error stream; and is a damaged catalogue reported instead of
// giving a gallery of part of it, the good gallery left as it was?
TEST_F(Catalogue, RecordsAreReadOnceAndDamageIsReported) {
  ASSERT_EQ(batch("-o out in").status, 1);
  std::string folders = "out out";
#ifndef _WIN32
  // Windows makes a link to a folder only with a privilege.
  fs::create_directory_symlink(fs::absolute(dir_.path() / "out"), dir_.path() / "link");
  folders += " link";
#endif
  const test::program_result twice =
      dir_.run("lamina-batch", "--from-records --catalog cat.db --gallery gallery " + folders);
  EXPECT_EQ(twice.status, 0) << twice.errors;
  EXPECT_EQ(query("SELECT count(*) FROM cubes"), std::vector<std::string>{"4"});

  test::write_text(dir_ / "out/notes.json", "{\"program\": \"mine\"}");
  const test::program_result unusable = dir_.run("lamina-batch", "--from-records --catalog cat.db out");
  EXPECT_EQ(unusable.status, 1);
  EXPECT_EQ(unusable.errors,
            "NOT A RECORD " + test::native("out/notes.json") + ": it is not a record of lamina-batch\n");
  EXPECT_EQ(query("SELECT count(*) FROM cubes"), std::vector<std::string>{"4"});

  // The cubes table's first page zeroed.
  const std::vector<std::string> page = query("SELECT rootpage FROM sqlite_master WHERE name = 'cubes'");
  const std::vector<std::string> size = query("PRAGMA page_size");
  ASSERT_EQ(page.size(), 1u);
  {
    std::fstream file(dir_ / "cat.db", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>((std::stoi(page[0]) - 1) * std::stoi(size[0])));
    const std::string zeros(static_cast<std::size_t>(std::stoi(size[0])), '\0');
    file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  }
  const std::string gallery = test::read_text(dir_ / "gallery/index.html");
  const test::program_result damaged = dir_.run("lamina-batch", "--catalog cat.db --gallery gallery");
  EXPECT_EQ(damaged.status, 1);
  EXPECT_EQ(damaged.errors.rfind("lamina-batch: cannot read the catalogue cat.db: ", 0), 0u)
      << damaged.errors;
  EXPECT_EQ(test::read_text(dir_ / "gallery/index.html"), gallery);
}

}  // namespace
}  // namespace lamina
