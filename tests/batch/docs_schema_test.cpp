// The reference of the record and the catalogue (docs/products.md) names
// every field the record's tables declare and every column a new catalogue
// has, so that a field added to a table cannot go undocumented.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "batch/catalogue.h"
#include "products/record_schema.h"
#include "test_support.h"

namespace lamina {
namespace {

namespace fs = std::filesystem;

// The row of the docs' table whose first cell is `first`.
std::string table_row(const std::string& docs, const std::string& first) {
  const std::size_t at = docs.find("\n| " + first + " |");
  return at == std::string::npos ? std::string() : docs.substr(at + 1, docs.find('\n', at + 1) - at - 1);
}

bool names(const std::string& row, const std::string& name) {
  return row.find("`" + name + "`") != std::string::npos;
}

TEST(DocsSchema, ProductsReferenceNamesEveryFieldAndColumn) {
  const std::string docs = test::read_text(fs::path(LAMINA_DOCS) / "products.md");
  const std::size_t record_at = docs.find("## The record"), catalogue_at = docs.find("## The catalogue");
  ASSERT_LT(record_at, catalogue_at);
  const std::string record = docs.substr(record_at, catalogue_at - record_at);
  const std::string catalogue_part = docs.substr(catalogue_at);
  for (const label_field& field : LABEL_FIELDS) {
    const std::string group = std::string("`") + group_name(field.group) + "`";
    EXPECT_TRUE(names(table_row(record, group), field.key)) << group << " lacks " << field.key;
  }
  for (const band_field& field : BAND_FIELDS)
    EXPECT_TRUE(names(table_row(record, "`bands`"), field.key)) << "the record's bands lack " << field.key;

  test::scratch_dir dir;
  std::unique_ptr<catalogue> opened;
  ASSERT_TRUE(catalogue::open(dir / "cat.db", opened).ok());
  opened.reset();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((dir / "cat.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  for (const char* table : {"cubes", "bands", "stages"}) {
    const std::string row = table_row(catalogue_part, std::string("`") + table + "`");
    sqlite3_stmt* columns = nullptr;
    sqlite3_prepare_v2(db, (std::string("SELECT name FROM pragma_table_info('") + table + "')").c_str(), -1,
                       &columns, nullptr);
    while (sqlite3_step(columns) == SQLITE_ROW) {
      const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(columns, 0));
      EXPECT_TRUE(names(row, name)) << "the catalogue's " << table << " lacks " << name;
    }
    sqlite3_finalize(columns);
  }
  sqlite3_close(db);
}

}  // namespace
}  // namespace lamina
