#include "batch/catalogue.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "platform/mapping_faults.h"
#include "platform/paths.h"
#include "platform/status.h"
#include "products/cube_record.h"
#include "products/record_schema.h"

namespace lamina {
namespace {

namespace fs = std::filesystem;

constexpr int BUSY_TIMEOUT_MS = 60000;
// The entries that may wait for the writer (a cube's entry with its bands is
// most of a megabyte); a transaction holds up to half.
constexpr std::size_t MAX_WAITING = 64;

// Keeps "no value" apart from text in SQL: queries can test such columns with IS NULL.
json_value text_or_null(const std::string& text) { return text.empty() ? json_value() : json_value(text); }

// The sum over the cube's bands of their count `key`, or null when it has
// no bands (a failed cube) or a band lacks it.
json_value band_sum(const catalogue_entry& entry, const char* key) {
  if (entry.bands.empty()) return json_value();
  std::int64_t sum = 0;
  for (const json_value& band : entry.bands) {
    if (!band[key].is_integer()) return json_value();
    sum += band[key].integer();
  }
  return json_value(sum);
}

// The bands table's column of the record's band statistic `key`.
std::string band_column_of(const std::string& key) {
  for (const band_field& field : BAND_FIELDS) {
    if (key == field.key) return field.column;
  }
  return key;
}

// A column of the cubes table: its declaration, the catalogue layout that
// first had it, what it holds of a cube's entry and how it is read back.
struct cube_column {
  std::string name;
  std::string type;  // the declaration after the name
  int layout;
  std::function<json_value(const catalogue_entry&)> value;
  std::function<void(catalogue_entry&, const json_value&)> read;  // null: not read back
  // What a migration fills the column with for the rows it has, as SQL of a
  // cube's row; empty: null (what earlier layouts did not keep).
  std::string backfill = {};
};

std::vector<cube_column> cube_columns() {
  const auto text = [](std::string catalogue_entry::*member) {
    return [member](catalogue_entry& entry, const json_value& value) { entry.*member = value.text(); };
  };
  std::vector<cube_column> columns = {
      {"record_path", "TEXT NOT NULL UNIQUE", 1,
       [](const catalogue_entry& e) { return json_value(e.record_path); },
       text(&catalogue_entry::record_path)},
      {"cube_path", "TEXT NOT NULL", 1, [](const catalogue_entry& e) { return json_value(e.cube_path); },
       text(&catalogue_entry::cube_path)},
      {"cube_name", "TEXT NOT NULL", 1, [](const catalogue_entry& e) { return json_value(e.cube_name); },
       text(&catalogue_entry::cube_name)},
      {"cube_size", "INTEGER", 1, [](const catalogue_entry& e) { return json_value(e.cube_size); },
       [](catalogue_entry& e, const json_value& v) {
         if (v.is_integer()) e.cube_size = v.integer();
       }},
      {"cube_sha256", "TEXT", 1, [](const catalogue_entry& e) { return text_or_null(e.cube_sha256); },
       text(&catalogue_entry::cube_sha256)},
      {"outcome", "TEXT NOT NULL", 1, [](const catalogue_entry& e) { return json_value(e.outcome); },
       text(&catalogue_entry::outcome)},
      {"problem", "TEXT", 1, [](const catalogue_entry& e) { return text_or_null(e.problem); },
       text(&catalogue_entry::problem)},
      {"messages", "TEXT NOT NULL", 1,
       [](const catalogue_entry& e) {
         json_value messages = json_value::array();
         for (const std::string& message : e.messages) messages.push(message);
         return json_value(messages.dump());
       },
       [](catalogue_entry& e, const json_value& v) {
         if (const auto messages = json_value::parse(v.text(), 2)) {
           for (const json_value& message : messages->items()) e.messages.push_back(message.text());
         }
       }},
  };
  // The label's fields, the identity's first as the first layout had them.
  for (const field_group group : {field_group::identity, field_group::label}) {
    for (const label_field& field : LABEL_FIELDS) {
      if (field.group != group) continue;
      json_value catalogue_entry::*object =
          group == field_group::label ? &catalogue_entry::label : &catalogue_entry::identity;
      const std::string key = field.key;
      // The observation's texts compare without regard to case: TITAN,
      // Titan and titan are one target.
      const std::string type =
          std::string(sql_type(field.kind)) +
          (group == field_group::identity && field.kind == field_kind::text ? " COLLATE NOCASE" : "");
      columns.push_back({key, type, field.catalogue_layout,
                         [object, key](const catalogue_entry& e) { return (e.*object)[key]; },
                         [object, key](catalogue_entry& e, const json_value& v) {
                           if (!(e.*object).is_object()) e.*object = json_value::object();
                           (e.*object).set(key, v);
                         }});
    }
  }
  // scale_factor and compression stand in the settings too.
  columns.push_back({"scale_factor", "REAL", 1,
                     [](const catalogue_entry& e) { return e.settings["scale_factor"]; }, nullptr});
  columns.push_back({"compression", "TEXT", 1,
                     [](const catalogue_entry& e) { return e.settings["compression"]; }, nullptr});
  columns.push_back({"settings", "TEXT NOT NULL", 1,
                     [](const catalogue_entry& e) { return json_value(e.settings.dump()); },
                     [](catalogue_entry& e, const json_value& v) {
                       e.settings = json_value::parse(v.text(), 2).value_or(json_value());
                     }});
  columns.push_back({"composite", "TEXT", 1,
                     [](const catalogue_entry& e) {
                       return e.composite.is_null() ? json_value() : json_value(e.composite.dump());
                     },
                     [](catalogue_entry& e, const json_value& v) {
                       e.composite = json_value::parse(v.text(), 3).value_or(json_value());
                     }});
  for (const product which : ALL_PRODUCTS) {
    const auto at = static_cast<std::size_t>(which);
    columns.push_back({std::string(info_of(which).key) + "_path", "TEXT", info_of(which).catalogue_layout,
                       [at](const catalogue_entry& e) { return text_or_null(e.products[at]); },
                       [at](catalogue_entry& e, const json_value& v) { e.products[at] = v.text(); }});
  }
  columns.push_back({"version", "TEXT NOT NULL", 1,
                     [](const catalogue_entry& e) { return json_value(e.version); },
                     text(&catalogue_entry::version)});
  columns.push_back({"date", "TEXT NOT NULL", 1, [](const catalogue_entry& e) { return json_value(e.date); },
                     text(&catalogue_entry::date)});
  // What the cube's samples hold, summed over its bands from the record's
  // statistics: counts, and shares of the swath's samples (null for a cube
  // without bands, as a failed one).
  for (const char* key : {"valid", "null", "saturated", "missing", "clipped"}) {
    const std::string sum = "(SELECT sum(" + band_column_of(key) + ") FROM bands WHERE cube_id = cubes.id)";
    const std::string samples =
        "(swath_width * swath_height * (SELECT count(*) FROM bands WHERE cube_id = cubes.id))";
    columns.push_back({std::string(key) + "_samples", "INTEGER", 2,
                       [key](const catalogue_entry& e) { return band_sum(e, key); }, nullptr, sum});
    columns.push_back({std::string(key) + "_share", "REAL", 2,
                       [key](const catalogue_entry& e) {
                         const json_value sum = band_sum(e, key);
                         const double samples = e.label["swath_width"].number() *
                                                e.label["swath_height"].number() *
                                                static_cast<double>(e.bands.size());
                         return sum.is_null() || samples <= 0.0 ? json_value()
                                                                : json_value(sum.number() / samples);
                       },
                       nullptr, "CAST(" + sum + " AS REAL) / nullif(" + samples + ", 0)"});
  }
  // A column that a later layout added stands after the earlier ones, in a
  // new catalogue as in one migrated to it.
  std::stable_sort(columns.begin(), columns.end(),
                   [](const cube_column& a, const cube_column& b) { return a.layout < b.layout; });
  return columns;
}

// The bands table's columns after its key, in the same order rule.
std::vector<band_field> band_columns() {
  std::vector<band_field> columns(std::begin(BAND_FIELDS), std::end(BAND_FIELDS));
  std::stable_sort(columns.begin(), columns.end(), [](const band_field& a, const band_field& b) {
    return a.catalogue_layout < b.catalogue_layout;
  });
  return columns;
}

// A column declaration `type` without the constraints that ALTER TABLE
// cannot add to a table that has rows.
std::string added_type(std::string type) {
  for (const std::string constraint : {" NOT NULL", " UNIQUE"}) {
    const std::size_t at = type.find(constraint);
    if (at != std::string::npos) type.erase(at, constraint.size());
  }
  return type;
}

// The indexes, each with the catalogue layout that first had it.
struct catalogue_index {
  const char* name;
  const char* on;
  int layout;
};
constexpr catalogue_index INDEXES[] = {
    {"cubes_by_target", "cubes(target_name)", 1},
    {"cubes_by_start", "cubes(start_time)", 1},
    {"cubes_by_outcome", "cubes(outcome)", 1},
    // A catalogue migrated from layout 1 keeps its target column's binary
    // comparison: this index serves its queries that ask COLLATE NOCASE.
    {"cubes_by_target_nocase", "cubes(target_name COLLATE NOCASE)", 2},
};

std::string indexes_after(int layout) {
  std::string sql;
  for (const catalogue_index& index : INDEXES) {
    if (index.layout > layout) sql += std::string("CREATE INDEX ") + index.name + " ON " + index.on + ";\n";
  }
  return sql;
}

// The tables of the catalogue's layout, for a new file.
std::string schema() {
  std::string cubes = "CREATE TABLE cubes (\n  id INTEGER PRIMARY KEY";
  for (const cube_column& column : cube_columns()) cubes += ",\n  " + column.name + " " + column.type;
  cubes += "\n);\n";
  std::string bands =
      "CREATE TABLE bands (\n"
      "  cube_id INTEGER NOT NULL REFERENCES cubes(id) ON DELETE CASCADE,\n"
      "  band INTEGER NOT NULL,\n";
  for (const band_field& column : band_columns())
    bands += std::string("  ") + column.column + " " + sql_type(column.kind) + ",\n";
  bands += "  PRIMARY KEY (cube_id, band)\n) WITHOUT ROWID;\n";
  return cubes + bands +
         "CREATE TABLE stages (\n"
         "  cube_id INTEGER NOT NULL REFERENCES cubes(id) ON DELETE CASCADE,\n"
         "  position INTEGER NOT NULL,\n  stage TEXT NOT NULL,\n  outcome TEXT NOT NULL,\n"
         "  file TEXT,\n  file_size INTEGER,\n  file_sha256 TEXT,\n"
         "  PRIMARY KEY (cube_id, position)\n) WITHOUT ROWID;\n" +
         indexes_after(0);
}

// What takes a catalogue of layout `from` to this version's: the columns
// that later layouts added.
std::string migration(int from) {
  std::string steps;
  for (const cube_column& column : cube_columns()) {
    if (column.layout <= from) continue;
    steps += "ALTER TABLE cubes ADD COLUMN " + column.name + " " + added_type(column.type) + ";\n";
    if (!column.backfill.empty())
      steps += "UPDATE cubes SET " + column.name + " = " + column.backfill + ";\n";
  }
  for (const band_field& column : band_columns()) {
    if (column.catalogue_layout > from)
      steps +=
          std::string("ALTER TABLE bands ADD COLUMN ") + column.column + " " + sql_type(column.kind) + ";\n";
  }
  return steps + indexes_after(from);
}

// A prepared statement, finalized when it goes. Each failure carries the
// database's words for this statement, taken when it failed.
class statement {
 public:
  statement(sqlite3* db, const std::string& sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &handle_, nullptr) != SQLITE_OK)
      prepared_ = status::failed(sqlite3_errmsg(db));
  }
  ~statement() { sqlite3_finalize(handle_); }
  statement(const statement&) = delete;
  statement& operator=(const statement&) = delete;

  const status& prepared() const { return prepared_; }
  sqlite3_stmt* get() const { return handle_; }
  void bind(int index, const json_value& value) {
    if (value.is_integer()) {
      sqlite3_bind_int64(handle_, index, value.integer());
    } else if (value.is_number()) {
      sqlite3_bind_double(handle_, index, value.number());
    } else if (value.is_boolean()) {
      sqlite3_bind_int(handle_, index, value.boolean() ? 1 : 0);
    } else if (value.is_text()) {
      sqlite3_bind_text(handle_, index, value.text().c_str(), static_cast<int>(value.text().size()),
                        SQLITE_TRANSIENT);
    } else if (value.is_null()) {
      sqlite3_bind_null(handle_, index);
    } else {
      const std::string text = value.dump();
      sqlite3_bind_text(handle_, index, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
  }
  // Runs it to its end.
  status run() {
    const int result = sqlite3_step(handle_);
    status outcome;
    if (result != SQLITE_DONE && result != SQLITE_ROW) outcome = status::failed(sqlite3_errmsg(db_));
    sqlite3_reset(handle_);
    sqlite3_clear_bindings(handle_);
    return outcome;
  }
  // The value of column `column` of the current row.
  json_value column(int column) const {
    switch (sqlite3_column_type(handle_, column)) {
      case SQLITE_INTEGER:
        return json_value(static_cast<std::int64_t>(sqlite3_column_int64(handle_, column)));
      case SQLITE_FLOAT:
        return json_value(sqlite3_column_double(handle_, column));
      case SQLITE_TEXT:
        return json_value(std::string(reinterpret_cast<const char*>(sqlite3_column_text(handle_, column)),
                                      static_cast<std::size_t>(sqlite3_column_bytes(handle_, column))));
      default:
        return json_value();
    }
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* handle_ = nullptr;
  status prepared_;
};

}  // namespace

int catalogue_layout() {
  int layout = 1;
  for (const cube_column& column : cube_columns()) layout = std::max(layout, column.layout);
  for (const band_field& column : BAND_FIELDS) layout = std::max(layout, column.catalogue_layout);
  return layout;
}

catalogue_entry catalogue_entry_of(const std::string& record_path, const json_value& record) {
  catalogue_entry entry;
  std::error_code ignored;
  // A cube is known by its record's real path, however the record was
  // reached (a link to its folder).
  entry.record_path = fs::weakly_canonical(fs::absolute(record_path, ignored), ignored).string();
  const std::string folder = path_folder(entry.record_path);
  const json_value& cube = record["cube"];
  entry.cube_path = cube["absolute_path"].text();
  entry.cube_name = path_base_name(entry.cube_path);
  if (cube["size"].is_integer()) entry.cube_size = cube["size"].integer();
  entry.cube_sha256 = cube["sha256"].text();
  entry.outcome = record["outcome"].text();
  for (const json_value& message : record["messages"].items()) entry.messages.push_back(message.text());
  // A failed cube's reason is its last message; a cube with problems, its
  // first.
  if (!entry.messages.empty() && entry.outcome == "failed") entry.problem = entry.messages.back();
  if (!entry.messages.empty() && entry.outcome == "with problems") entry.problem = entry.messages.front();
  entry.identity = record["identity"];
  entry.label = record["label"];
  entry.settings = record["settings"];
  entry.composite = record["composite"];
  for (const json_value& stage : record["stages"].items()) {
    catalogue_stage row{stage["stage"].text(), stage["outcome"].text(), {}, {}, {}};
    if (const std::optional<std::string> file = path_of(stage["file"])) row.file = *file;
    if (stage["file"]["size"].is_integer()) row.size = stage["file"]["size"].integer();
    row.sha256 = stage["file"]["sha256"].text();
    entry.stages.push_back(std::move(row));
  }
  for (const product which : ALL_PRODUCTS) {
    const json_value& files = record["products"][info_of(which).key];
    if (!files.is_array() || files.items().empty()) continue;
    const std::optional<std::string> first = path_of(files.items().front());
    if (!first) continue;
    const std::string path = (fs::path(folder) / *first).lexically_normal().string();
    entry.products[static_cast<std::size_t>(which)] = which == product::images ? path_folder(path) : path;
  }
  entry.bands = record["bands"].items();
  entry.version = record["version"].text();
  entry.date = record["date"].text();
  return entry;
}

namespace {

// Adds the *.json files of `folder` and its sub-folders to `paths`.
void add_records_of(const fs::path& folder, record_files& found, std::vector<std::string>& paths) {
  std::error_code code;
  fs::directory_iterator entry(folder, code), end;
  for (; !code && entry != end; entry.increment(code)) {
    std::error_code ignored;
    const fs::file_status kind = entry->symlink_status(ignored);
    if (fs::is_directory(kind)) {
      add_records_of(entry->path(), found, paths);
    } else if (entry->path().extension() == ".json" && entry->is_regular_file(ignored)) {
      paths.push_back(entry->path().string());
    }
  }
  if (code) found.unreadable.emplace_back(folder.string(), code.message());
}

}  // namespace

catalogue_entry gallery_copy(catalogue_entry& entry) {
  std::vector<json_value> bands = std::move(entry.bands);
  entry.bands.clear();
  catalogue_entry copy = entry;
  entry.bands = std::move(bands);
  return copy;
}

record_files record_files_in(const std::vector<std::string>& inputs) {
  record_files found;
  std::vector<std::string> paths;
  for (const std::string& input : inputs) {
    std::error_code code;
    if (fs::is_directory(input, code)) {
      add_records_of(input, found, paths);
    } else {
      paths.push_back(input);
    }
  }
  std::sort(paths.begin(), paths.end());
  std::set<std::string> seen;
  for (const std::string& path : paths) {
    std::error_code code;
    const fs::path real = fs::weakly_canonical(path, code);
    if (seen.insert(code ? path : real.string()).second) found.paths.push_back(path);
  }
  return found;
}

struct catalogue::state {
  sqlite3* db = nullptr;
  const std::atomic<bool>* stop = nullptr;  // a run's stop request: no more waiting for another writer
  std::mutex connection;                    // guards db: the writer's transactions, the reads
  std::mutex mutex;                         // guards what follows
  std::condition_variable wake;
  std::deque<catalogue_entry> waiting;
  std::size_t written = 0;  // entries written so far
  std::size_t added = 0;    // entries added so far
  std::size_t wanted = 0;   // entries a caller of flush() waits to see written
  // The first failure of a write; it is never cleared, so flush() goes on returning it.
  std::optional<std::string> error;
  bool closing = false;
  std::thread writer;

  ~state() {
    // A connection that a mapping fault cut short is abandoned, not closed.
    if (db != nullptr && !faulted) sqlite3_close(db);
  }

  bool faulted = false;  // a mapping fault ended a call into the database
  // Runs `work` on the database unless a fault ended an earlier call; a
  // fault in it fails the catalogue, not the process.
  status guarded(const std::function<status()>& work) {
    if (faulted) return status::failed(FAULT);
    status outcome;
    if (!survive_mapping_faults([&] { outcome = work(); })) {
      faulted = true;
      return status::failed(FAULT);
    }
    return outcome;
  }
  static constexpr const char* FAULT =
      "its memory-mapped index failed under it (SIGBUS: its -shm file shrunk, or could not be written)";

  status exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return {};
    status failed = status::failed(message != nullptr ? message : sqlite3_errmsg(db));
    sqlite3_free(message);
    return failed;
  }

  // Writes `batch` in one transaction.
  status write(const std::vector<catalogue_entry>& batch);
  // Makes the file a catalogue of this version's layout, or says why it is
  // none: in one transaction, so that a file refused is left as it was.
  status prepare_layout();
  static int wait_for_other_writer(void* opened, int tries);
  // The first column of the first row of `sql`; 0 when it gives none.
  int integer_of(const std::string& sql, status& outcome);
  // The names of the columns of `table`.
  std::set<std::string> columns_of(const std::string& table, status& outcome);
  // The writer thread: waits for entries, gathers them a moment, writes.
  void run();
};

status catalogue::state::write(const std::vector<catalogue_entry>& batch) {
  if (status begun = exec("BEGIN IMMEDIATE"); !begun.ok()) return begun;
  const std::vector<cube_column> columns = cube_columns();
  std::string insert = "INSERT INTO cubes (";
  std::string values;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    insert += (i ? ", " : "") + columns[i].name;
    values += i ? ", ?" : "?";
  }
  insert += ") VALUES (" + values + ")";
  const std::vector<band_field> bands = band_columns();
  std::string band_insert = "INSERT INTO bands (cube_id, band";
  std::string band_values = "?, ?";
  for (const band_field& column : bands) {
    band_insert += std::string(", ") + column.column;
    band_values += ", ?";
  }
  band_insert += ") VALUES (" + band_values + ")";
  statement remove(db, "DELETE FROM cubes WHERE record_path = ?");
  statement add_cube(db, insert);
  statement add_band(db, band_insert);
  statement add_stage(db,
                      "INSERT INTO stages (cube_id, position, stage, outcome, file, file_size, file_sha256) "
                      "VALUES (?, ?, ?, ?, ?, ?, ?)");
  status outcome;
  for (const statement* prepared : {&remove, &add_cube, &add_band, &add_stage}) {
    if (outcome.ok()) outcome = prepared->prepared();
  }
  for (const catalogue_entry& entry : batch) {
    if (!outcome.ok()) break;
    remove.bind(1, entry.record_path);
    outcome = remove.run();
    for (std::size_t i = 0; i < columns.size(); ++i)
      add_cube.bind(static_cast<int>(i) + 1, columns[i].value(entry));
    if (outcome.ok()) outcome = add_cube.run();
    const sqlite3_int64 id = sqlite3_last_insert_rowid(db);
    for (const json_value& band : entry.bands) {
      if (!outcome.ok()) break;
      add_band.bind(1, json_value(static_cast<std::int64_t>(id)));
      add_band.bind(2, band["band"]);
      int column = 2;
      for (const band_field& c : bands) add_band.bind(++column, band[c.key]);
      outcome = add_band.run();
    }
    for (std::size_t position = 0; outcome.ok() && position < entry.stages.size(); ++position) {
      const catalogue_stage& stage = entry.stages[position];
      add_stage.bind(1, json_value(static_cast<std::int64_t>(id)));
      add_stage.bind(2, json_value(static_cast<std::int64_t>(position)));
      add_stage.bind(3, stage.stage);
      add_stage.bind(4, stage.outcome);
      add_stage.bind(5, text_or_null(stage.file));
      add_stage.bind(6, stage.size);
      add_stage.bind(7, text_or_null(stage.sha256));
      outcome = add_stage.run();
    }
  }
  if (!outcome.ok()) {
    (void)exec("ROLLBACK");
    return outcome;
  }
  return exec("COMMIT");
}

int catalogue::state::integer_of(const std::string& sql, status& outcome) {
  statement query(db, sql);
  if (outcome.ok()) outcome = query.prepared();
  return outcome.ok() && sqlite3_step(query.get()) == SQLITE_ROW ? sqlite3_column_int(query.get(), 0) : 0;
}

std::set<std::string> catalogue::state::columns_of(const std::string& table, status& outcome) {
  statement info(db, "SELECT name FROM pragma_table_info('" + table + "')");
  if (outcome.ok()) outcome = info.prepared();
  std::set<std::string> names;
  while (outcome.ok() && sqlite3_step(info.get()) == SQLITE_ROW) names.insert(info.column(0).text());
  return names;
}

status catalogue::state::prepare_layout() {
  if (status begun = exec("BEGIN IMMEDIATE"); !begun.ok()) return begun;
  status outcome;
  const int application = integer_of("PRAGMA application_id", outcome);
  const int layout = integer_of("PRAGMA user_version", outcome);
  const bool has_tables = integer_of("SELECT count(*) FROM sqlite_master", outcome) > 0;
  const int current = catalogue_layout();
  const auto refuse = [&outcome](const std::string& why) {
    if (outcome.ok()) outcome = status::failed(why);
  };
  if (application != 0 && application != CATALOGUE_APPLICATION_ID) {
    refuse("it is the database of another application (application_id " + std::to_string(application) + ")");
  } else if (layout > current) {
    refuse("it is a catalogue of a later layout (user_version " + std::to_string(layout) +
           ") than this version writes (" + std::to_string(current) + ")");
  } else if (!has_tables) {
    if (outcome.ok()) outcome = exec(schema());
  } else if (layout == 0) {
    refuse("it is not a catalogue of lamina-batch: it holds tables of its own (user_version 0)");
  } else if (columns_of("cubes", outcome).count("record_path") == 0) {
    // Catalogues of layout 1 have no application_id yet; their cubes
    // table tells them.
    refuse("it is not a catalogue of lamina-batch: its table cubes is not one");
  } else if (outcome.ok()) {
    outcome = exec(migration(layout));
  }
  if (outcome.ok() && (layout != current || application == 0)) {
    outcome = exec("PRAGMA user_version = " + std::to_string(current) +
                   "; PRAGMA application_id = " + std::to_string(CATALOGUE_APPLICATION_ID));
  }
  // Every column of the layout stands, whoever changed the file.
  std::string missing;
  const std::set<std::string> cubes = columns_of("cubes", outcome);
  for (const cube_column& column : cube_columns()) {
    if (cubes.count(column.name) == 0) missing += (missing.empty() ? "" : ", ") + ("cubes." + column.name);
  }
  const std::set<std::string> bands = columns_of("bands", outcome);
  for (const band_field& column : BAND_FIELDS) {
    if (bands.count(column.column) == 0)
      missing += (missing.empty() ? "" : ", ") + ("bands." + std::string(column.column));
  }
  if (!missing.empty())
    refuse("it lacks the column" + std::string(missing.find(',') != std::string::npos ? "s " : " ") +
           missing + " of its layout " + std::to_string(current));
  if (!outcome.ok()) {
    (void)exec("ROLLBACK");
    return outcome;
  }
  return exec("COMMIT");
}

void catalogue::state::run() {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    wake.wait(lock, [this] { return closing || !waiting.empty(); });
    if (waiting.empty() && closing) return;
    // A moment for more entries to come, so that a transaction holds many,
    // unless someone waits for them.
    wake.wait_for(lock, std::chrono::milliseconds(200),
                  [this] { return closing || waiting.size() >= MAX_WAITING / 2 || wanted > written; });
    std::vector<catalogue_entry> batch(std::make_move_iterator(waiting.begin()),
                                       std::make_move_iterator(waiting.end()));
    waiting.clear();
    wake.notify_all();  // room for those that wait to add
    // The workers go on adding entries while a transaction is written.
    lock.unlock();
    status failed;
    {
      const std::lock_guard<std::mutex> writing(connection);
      failed = guarded([&] { return write(batch); });
    }
    lock.lock();
    if (!failed.ok() && !error) error = failed.message();
    written += batch.size();
    wake.notify_all();
  }
}

catalogue::catalogue(std::unique_ptr<state> state) : state_(std::move(state)) {
  // Started last, when the state is complete, because the thread uses it at once.
  state_->writer = std::thread([this] { state_->run(); });
}

catalogue::~catalogue() {
  {
    // Raised under the mutex so that the change cannot fall between the writer's test of `closing`
    // and its going to sleep, where the notice would be lost.
    const std::lock_guard<std::mutex> lock(state_->mutex);
    state_->closing = true;
  }
  state_->wake.notify_all();
  // The writer must be done before state_ goes, which closes the connection. A failure in these
  // last writes reaches no one, so a caller who wants to know calls flush() first.
  if (state_->writer.joinable()) state_->writer.join();
}

// SQLite's busy handler: waits for another process's transaction, up to
// BUSY_TIMEOUT_MS, unless the run is asked to stop.
int catalogue::state::wait_for_other_writer(void* opened, int tries) {
  const auto* self = static_cast<const state*>(opened);
  constexpr int STEP_MS = 10;
  if ((self->stop != nullptr && self->stop->load()) || tries >= BUSY_TIMEOUT_MS / STEP_MS) return 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(STEP_MS));
  return 1;
}

status catalogue::open(const std::string& path, std::unique_ptr<catalogue>& into,
                       const std::atomic<bool>* stop) {
  auto opened = std::make_unique<state>();
  if (sqlite3_open_v2(path.c_str(), &opened->db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
    return status::failed(opened->db != nullptr ? sqlite3_errmsg(opened->db) : "cannot be opened");
  // SQLite opens a file it may not write for reading only: refused before
  // any cube is converted for it.
  if (sqlite3_db_readonly(opened->db, "main") == 1)
    return status::failed("it is read-only: lamina-batch cannot write into it");
  // Another process writing the same file waits its turn, up to a minute.
  opened->stop = stop;
  sqlite3_busy_handler(opened->db, &state::wait_for_other_writer, opened.get());
  // The layout is checked (and the file made or migrated) before anything
  // else changes it; then its journal becomes a write-ahead log.
  const status failed = opened->guarded([&opened] {
    status outcome = opened->prepare_layout();
    // While another connection reads a new file, SQLite answers busy at
    // once to the change of journal (waiting could deadlock): it is tried
    // again, as long as the busy timeout.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(BUSY_TIMEOUT_MS);
    while (outcome.ok()) {
      outcome = opened->exec("PRAGMA journal_mode = WAL");
      if (outcome.ok() || sqlite3_errcode(opened->db) != SQLITE_BUSY ||
          std::chrono::steady_clock::now() > give_up)
        break;
      outcome = status();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (outcome.ok()) outcome = opened->exec("PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON");
    return outcome;
  });
  if (!failed.ok()) return failed;
  into.reset(new catalogue(std::move(opened)));
  return {};
}

void catalogue::add(catalogue_entry entry) {
  {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->wake.wait(lock, [this] { return state_->waiting.size() < MAX_WAITING; });
    state_->waiting.push_back(std::move(entry));
    ++state_->added;
  }
  state_->wake.notify_all();
}

status catalogue::flush() {
  std::unique_lock<std::mutex> lock(state_->mutex);
  const std::size_t target = state_->added;
  state_->wanted = std::max(state_->wanted, target);
  state_->wake.notify_all();
  state_->wake.wait(lock, [&] { return state_->written >= target; });
  return state_->error ? status::failed(*state_->error) : status();
}

status catalogue::entries(std::vector<catalogue_entry>& found) {
  found.clear();
  if (status written = flush(); !written.ok()) return written;
  const std::lock_guard<std::mutex> lock(state_->connection);
  const status read = state_->guarded([&] { return read_entries(found); });
  if (!read.ok()) found.clear();
  return read;
}

status catalogue::read_entries(std::vector<catalogue_entry>& found) {
  // A damaged file could give some rows and then end: it is checked first.
  status outcome;
  {
    statement check(state_->db, "PRAGMA quick_check");
    outcome = check.prepared();
    const int result = outcome.ok() ? sqlite3_step(check.get()) : SQLITE_ERROR;
    if (outcome.ok() && result != SQLITE_ROW) outcome = status::failed(sqlite3_errmsg(state_->db));
    if (outcome.ok() && check.column(0).text() != "ok")
      outcome = status::failed("it is damaged: " + check.column(0).text());
  }
  if (!outcome.ok()) return outcome;
  const std::vector<cube_column> columns = cube_columns();
  std::string select = "SELECT id";
  for (const cube_column& column : columns) select += ", " + column.name;
  statement cubes(state_->db, select + " FROM cubes ORDER BY record_path");
  statement stages(state_->db,
                   "SELECT stage, outcome, file, file_size, file_sha256 FROM stages WHERE cube_id = ? "
                   "ORDER BY position");
  if (!cubes.prepared().ok()) return cubes.prepared();
  if (!stages.prepared().ok()) return stages.prepared();
  // One read transaction: one view of the file, and no lock taken per row.
  if (outcome = state_->exec("BEGIN"); !outcome.ok()) return outcome;
  int step = SQLITE_ROW;
  while (outcome.ok() && (step = sqlite3_step(cubes.get())) == SQLITE_ROW) {
    catalogue_entry entry;
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (columns[i].read) columns[i].read(entry, cubes.column(static_cast<int>(i) + 1));
    }
    stages.bind(1, cubes.column(0));
    int stage_step = SQLITE_ROW;
    while ((stage_step = sqlite3_step(stages.get())) == SQLITE_ROW) {
      catalogue_stage stage{stages.column(0).text(),
                            stages.column(1).text(),
                            stages.column(2).text(),
                            {},
                            stages.column(4).text()};
      if (const json_value size = stages.column(3); size.is_integer()) stage.size = size.integer();
      entry.stages.push_back(std::move(stage));
    }
    if (stage_step != SQLITE_DONE) outcome = status::failed(sqlite3_errmsg(state_->db));
    sqlite3_reset(stages.get());
    found.push_back(std::move(entry));
  }
  if (outcome.ok() && step != SQLITE_DONE) outcome = status::failed(sqlite3_errmsg(state_->db));
  sqlite3_reset(cubes.get());
  (void)state_->exec("COMMIT");
  if (!outcome.ok()) found.clear();
  return outcome;
}

}  // namespace lamina
