// The rows an SQL query gives of a catalogue file, for the tests that read
// catalogues as their users do.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

namespace lamina {
namespace test {

// The rows a query gives, each as its columns joined by '|'.
inline std::vector<std::string> rows(const std::string& database, const std::string& query) {
  std::vector<std::string> found;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << database;
    sqlite3_close(db);
    return found;
  }
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(db) << " in " << query;
  }
  while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
    std::string row;
    for (int column = 0; column < sqlite3_column_count(statement); ++column) {
      const unsigned char* text = sqlite3_column_text(statement, column);
      row +=
          (column > 0 ? "|" : "") + std::string(text != nullptr ? reinterpret_cast<const char*>(text) : "");
    }
    found.push_back(row);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return found;
}

}  // namespace test
}  // namespace lamina
