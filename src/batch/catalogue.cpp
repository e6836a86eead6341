/*
 * Stores conversion records in a SQLite file, one row per record, with its bands and stages in
 * tables of their own. catalogue_entry_of() flattens a JSON record into an entry, and records_in()
 * does so for the records found among files and folders. open() checks or creates the tables and
 * starts one writer thread; add() only queues an entry, and the writer stores what has gathered in
 * one transaction. A failed write is learnt from flush(), which waits for the entries queued
 * before it, and entries() flushes before it reads the tables back. One mutex guards the queue and
 * its counters, another the connection, and no thread holds both at once.
 */
#include "batch/catalogue.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/paths.h"
#include "products/cube_record.h"

namespace lamina {
namespace {

namespace fs = std::filesystem;

// The cubes table's columns that hold the record's identity and label
// fields, named as the record names them.
constexpr const char* IDENTITY_COLUMNS[] = {
    "target_name",    "start_time",           "stop_time",
    "observation_id", "product_id",           "spacecraft_clock_start_count",
    "instrument_id",  "instrument_host_name", "mission_name"};
constexpr const char* LABEL_COLUMNS[] = {
    "swath_width",      "swath_height",        "x_offset",           "z_offset",     "sampling_mode_vis",
    "sampling_mode_ir", "background_mode_vis", "background_mode_ir", "exposure_vis", "exposure_ir"};
// Matched to LABEL_COLUMNS by position: index 4, sampling_mode_vis, is TEXT and index 8,
// exposure_vis, is REAL. The assertion below checks only the lengths, so a new label must go in at
// the same place in both lists.
constexpr const char* LABEL_TYPES[] = {"INTEGER", "INTEGER", "INTEGER", "INTEGER", "TEXT",
                                       "TEXT",    "TEXT",    "TEXT",    "REAL",    "REAL"};
static_assert(std::size(LABEL_TYPES) == std::size(LABEL_COLUMNS), "a type per label column");

// The bands table's statistics: the record's key, the column's name.
struct band_column {
  const char* key;
  const char* column;
  const char* type;
};
// The order here is the order of the parameters in the band insert, which write() fills by walking
// this same list. The record's "null" needs another column name because NULL is an SQL keyword and
// the names go into the statements unquoted.
constexpr band_column BAND_COLUMNS[] = {
    {"file", "file", "TEXT"},
    {"wavelength", "wavelength", "REAL"},
    {"label_wavelength", "label_wavelength", "REAL"},
    {"valid", "valid", "INTEGER"},
    {"clipped", "clipped", "INTEGER"},
    {"null", "null_count", "INTEGER"},
    {"saturated", "saturated", "INTEGER"},
    {"missing", "missing", "INTEGER"},
    {"not_finite", "not_finite", "INTEGER"},
    {"min", "min", "REAL"},
    {"max", "max", "REAL"},
    {"mean", "mean", "REAL"},
    {"std", "std", "REAL"},
};

// The product's key becomes part of an unquoted SQL name, so it must be made of characters that an
// identifier allows.
std::string product_column(product which) { return std::string(info_of(which).key) + "_path"; }

// The cubes table's columns after its key, in order.
std::vector<std::string> cube_columns() {
  // write() binds its values and entries() reads them back by counting along this list, so a
  // column added or moved here must be added or moved in both. With 8 columns here, 9 identity and
  // 10 label columns, target_name is number 9, swath_width 18 and scale_factor 28.
  std::vector<std::string> columns = {"record_path", "cube_path", "cube_name", "cube_size",
                                      "cube_sha256", "outcome",   "problem",   "messages"};
  columns.insert(columns.end(), std::begin(IDENTITY_COLUMNS), std::end(IDENTITY_COLUMNS));
  columns.insert(columns.end(), std::begin(LABEL_COLUMNS), std::end(LABEL_COLUMNS));
  columns.insert(columns.end(), {"scale_factor", "compression", "settings", "composite"});
  for (const product which : ALL_PRODUCTS) {
    if (which != product::record) columns.push_back(product_column(which));
  }
  columns.insert(columns.end(), {"version", "date"});
  return columns;
}

// open() runs this only on a file whose user_version is 0. A catalogue that already has the
// current layout number keeps its tables as they are, so a change of columns needs a new
// CATALOGUE_LAYOUT; otherwise the statements would name columns that an older file lacks.
std::string schema() {
  std::string cubes =
      "CREATE TABLE IF NOT EXISTS cubes (\n  id INTEGER PRIMARY KEY,\n"
      "  record_path TEXT NOT NULL UNIQUE,\n  cube_path TEXT NOT NULL,\n"
      "  cube_name TEXT NOT NULL,\n  cube_size INTEGER,\n  cube_sha256 TEXT,\n"
      "  outcome TEXT NOT NULL,\n  problem TEXT,\n  messages TEXT NOT NULL,\n";
  for (const char* column : IDENTITY_COLUMNS) cubes += std::string("  ") + column + " TEXT,\n";
  for (std::size_t i = 0; i < std::size(LABEL_COLUMNS); ++i)
    cubes += std::string("  ") + LABEL_COLUMNS[i] + " " + LABEL_TYPES[i] + ",\n";
  cubes += "  scale_factor REAL,\n  compression TEXT,\n  settings TEXT NOT NULL,\n  composite TEXT,\n";
  for (const product which : ALL_PRODUCTS) {
    if (which != product::record) cubes += "  " + product_column(which) + " TEXT,\n";
  }
  cubes += "  version TEXT NOT NULL,\n  date TEXT NOT NULL\n);\n";
  // The key (cube_id, band) lets a band number stand once per cube; a record that repeats one
  // makes the insert fail, and with it the whole batch. WITHOUT ROWID stores the rows in key
  // order, so a cube's bands lie together.
  std::string bands =
      "CREATE TABLE IF NOT EXISTS bands (\n"
      "  cube_id INTEGER NOT NULL REFERENCES cubes(id) ON DELETE CASCADE,\n"
      "  band INTEGER NOT NULL,\n";
  for (const band_column& column : BAND_COLUMNS)
    bands += std::string("  ") + column.column + " " + column.type + ",\n";
  bands += "  PRIMARY KEY (cube_id, band)\n) WITHOUT ROWID;\n";
  return cubes + bands +
         "CREATE TABLE IF NOT EXISTS stages (\n"
         "  cube_id INTEGER NOT NULL REFERENCES cubes(id) ON DELETE CASCADE,\n"
         "  position INTEGER NOT NULL,\n  stage TEXT NOT NULL,\n  outcome TEXT NOT NULL,\n"
         "  file TEXT,\n  file_size INTEGER,\n  file_sha256 TEXT,\n"
         "  PRIMARY KEY (cube_id, position)\n) WITHOUT ROWID;\n"
         "CREATE INDEX IF NOT EXISTS cubes_by_target ON cubes(target_name);\n"
         "CREATE INDEX IF NOT EXISTS cubes_by_start ON cubes(start_time);\n"
         "CREATE INDEX IF NOT EXISTS cubes_by_outcome ON cubes(outcome);\n";
}

// A prepared statement, finalized when it goes.
class statement {
 public:
  statement(sqlite3* db, const std::string& sql) {
    // A statement that cannot be prepared leaves handle_ null, which ready() tells and
    // sqlite3_finalize() accepts.
    sqlite3_prepare_v2(db, sql.c_str(), -1, &handle_, nullptr);
  }
  ~statement() { sqlite3_finalize(handle_); }
  statement(const statement&) = delete;
  statement& operator=(const statement&) = delete;

  bool ready() const { return handle_ != nullptr; }
  sqlite3_stmt* get() const { return handle_; }
  void bind(int index, const json_value& value) {
    // The integer test comes before the number test, so a whole number is stored as a 64-bit
    // integer and not rounded to a double. Parameter indexes start at 1, while those of column()
    // start at 0.
    if (value.is_integer()) {
      sqlite3_bind_int64(handle_, index, value.integer());
    } else if (value.is_number()) {
      sqlite3_bind_double(handle_, index, value.number());
    } else if (value.is_boolean()) {
      sqlite3_bind_int(handle_, index, value.boolean() ? 1 : 0);
    } else if (value.is_text()) {
      // SQLITE_TRANSIENT makes SQLite copy the text at once. The callers often pass a temporary
      // that is gone before the statement runs.
      sqlite3_bind_text(handle_, index, value.text().c_str(), static_cast<int>(value.text().size()),
                        SQLITE_TRANSIENT);
    } else if (value.is_null()) {
      sqlite3_bind_null(handle_, index);
    } else {
      // Arrays and objects have no SQL type of their own and go in as their JSON text.
      const std::string text = value.dump();
      sqlite3_bind_text(handle_, index, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
  }
  // Runs it to its end; false on an error.
  bool run() {
    const int status = sqlite3_step(handle_);
    // The reset makes the statement ready for the next row but keeps its parameters, so they are
    // cleared separately: a parameter not bound for the next row is then NULL, not the last row's
    // value.
    sqlite3_reset(handle_);
    sqlite3_clear_bindings(handle_);
    return status == SQLITE_DONE || status == SQLITE_ROW;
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
      // NULL, and a blob, which write() never stores, both come back as the null value.
      default:
        return json_value();
    }
  }

 private:
  sqlite3_stmt* handle_ = nullptr;
};

// Keeps "no value" apart from text in SQL: queries can test such columns with IS NULL.
json_value text_or_null(const std::string& text) { return text.empty() ? json_value() : json_value(text); }

}  // namespace

catalogue_entry catalogue_entry_of(const std::string& record_path, const json_value& record) {
  catalogue_entry entry;
  std::error_code ignored;
  // The path is the catalogue's unique key, so one record must have one spelling: from /data, both
  // "out/a.json" and "./out/a.json" become "/data/out/a.json". Symbolic links are not resolved, so
  // a record reached through one counts as another record.
  entry.record_path = fs::absolute(record_path, ignored).lexically_normal().string();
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
    // A product without files keeps its empty path, which write() stores as NULL.
    if (!files.is_array() || files.items().empty()) continue;
    const std::optional<std::string> first = path_of(files.items().front());
    if (!first) continue;
    // Relative paths count from the record's folder: "bands/1.png" beside /data/out/a.json gives
    // "/data/out/bands/1.png". An absolute path replaces the folder, as the / of fs::path does.
    const std::string path = (fs::path(folder) / *first).lexically_normal().string();
    // One column holds one path, so a product of several files is stood for by the folder of its
    // first file, a single file by itself.
    entry.products[static_cast<std::size_t>(which)] = files.items().size() > 1 ? path_folder(path) : path;
  }
  entry.bands = record["bands"].items();
  entry.version = record["version"].text();
  entry.date = record["date"].text();
  return entry;
}

found_records records_in(const std::vector<std::string>& inputs) {
  std::vector<std::string> paths;
  for (const std::string& input : inputs) {
    std::error_code code;
    // Anything that is not a folder goes on the list unchecked, whatever its extension. A name
    // that does not exist is thus reported as unusable below instead of being dropped here.
    if (!fs::is_directory(input, code)) {
      paths.push_back(input);
      continue;
    }
    for (fs::recursive_directory_iterator entry(input, code), end; !code && entry != end;
         entry.increment(code)) {
      std::error_code ignored;
      if (entry->path().extension() == ".json" && entry->is_regular_file(ignored))
        paths.push_back(entry->path().string());
    }
  }
  // Folders are walked in no set order; sorting makes the result the same from run to run. A file
  // named twice, or named along with its folder, stays in the list twice.
  std::sort(paths.begin(), paths.end());
  found_records found;
  for (const std::string& path : paths) {
    const record_reading reading = read_cube_record(path);
    if (!reading.record) {
      // Each path ends up in just one of three lists: unusable with its reason, in progress, or
      // turned into an entry.
      found.unusable.emplace_back(path, reading.found ? reading.problem : "it does not exist");
    } else if ((*reading.record)["outcome"].text() == "in progress") {
      found.in_progress.push_back(path);
    } else {
      found.entries.push_back(catalogue_entry_of(path, *reading.record));
    }
  }
  return found;
}

// Shared by the writer thread and the callers. The connection is opened with SQLITE_OPEN_NOMUTEX,
// so SQLite does no locking of its own, and once the writer runs `connection` must be held around
// every use of db.
struct catalogue::state {
  sqlite3* db = nullptr;
  std::mutex connection;  // guards db: the writer's transactions, the reads
  std::mutex mutex;       // guards what follows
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
    // Statements must be finalized by now, as sqlite3_close() refuses to close a connection that
    // still has some. A transaction left open is rolled back by the close.
    if (db != nullptr) sqlite3_close(db);
  }

  std::optional<std::string> exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return std::nullopt;
    // The message belongs to SQLite, so it is copied before it is freed; sqlite3_free() accepts
    // null.
    std::string text = message != nullptr ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    return text;
  }

  // Writes `batch` in one transaction.
  std::optional<std::string> write(const std::vector<catalogue_entry>& batch);
  // The writer thread: waits for entries, gathers them a moment, writes.
  void run();
};

std::optional<std::string> catalogue::state::write(const std::vector<catalogue_entry>& batch) {
  // IMMEDIATE takes the write lock at the start, so that waiting for another process happens here,
  // before any row is touched. The caller holds `connection`.
  if (auto failed = exec("BEGIN IMMEDIATE")) return failed;
  const std::vector<std::string> columns = cube_columns();
  // Names and placeholders grow together, so three columns a, b, c give "(a, b, c) VALUES (?, ?,
  // ?)".
  std::string insert = "INSERT INTO cubes (";
  std::string values;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    insert += (i ? ", " : "") + columns[i];
    values += i ? ", ?" : "?";
  }
  insert += ") VALUES (" + values + ")";
  std::string band_insert = "INSERT INTO bands (cube_id, band";
  std::string band_values = "?, ?";
  for (const band_column& column : BAND_COLUMNS) {
    band_insert += std::string(", ") + column.column;
    band_values += ", ?";
  }
  band_insert += ") VALUES (" + band_values + ")";
  // A record catalogued again replaces its row, and ON DELETE CASCADE takes the old bands and
  // stages along. The new row may get another id, so record_path is what identifies a cube over
  // time.
  statement remove(db, "DELETE FROM cubes WHERE record_path = ?");
  statement add_cube(db, insert);
  statement add_band(db, band_insert);
  statement add_stage(db,
                      "INSERT INTO stages (cube_id, position, stage, outcome, file, file_size, file_sha256) "
                      "VALUES (?, ?, ?, ?, ?, ?, ?)");
  bool ok = remove.ready() && add_cube.ready() && add_band.ready() && add_stage.ready();
  for (const catalogue_entry& entry : batch) {
    if (!ok) break;
    remove.bind(1, entry.record_path);
    ok = remove.run();
    int at = 0;
    // Fills the next parameter. The calls below must follow cube_columns() one for one, since
    // nothing checks that a value meets its column.
    const auto put = [&](const json_value& value) { add_cube.bind(++at, value); };
    put(entry.record_path);
    put(entry.cube_path);
    put(entry.cube_name);
    put(entry.cube_size);
    put(text_or_null(entry.cube_sha256));
    put(entry.outcome);
    put(text_or_null(entry.problem));
    json_value messages = json_value::array();
    for (const std::string& message : entry.messages) messages.push(message);
    // Kept as the text of a JSON array; a record without messages gives an empty array, not NULL,
    // which the column would refuse.
    put(json_value(messages.dump()));
    for (const char* key : IDENTITY_COLUMNS) put(entry.identity[key]);
    for (const char* key : LABEL_COLUMNS) put(entry.label[key]);
    put(entry.settings["scale_factor"]);
    put(entry.settings["compression"]);
    // Dumped here and not left to bind(), so that null settings become the JSON text null and pass
    // the column's NOT NULL. A null composite, in contrast, is stored as an SQL NULL.
    put(json_value(entry.settings.dump()));
    put(entry.composite.is_null() ? json_value() : json_value(entry.composite.dump()));
    for (const product which : ALL_PRODUCTS) {
      if (which != product::record) put(text_or_null(entry.products[static_cast<std::size_t>(which)]));
    }
    put(entry.version);
    put(entry.date);
    ok = ok && add_cube.run();
    // Must be read after the cube's insert and before the next cube's. The band and stage inserts
    // do not change it, as SQLite does not count rows of WITHOUT ROWID tables here. After a failed
    // insert `ok` keeps the stale id from being used.
    const sqlite3_int64 id = sqlite3_last_insert_rowid(db);
    for (const json_value& band : entry.bands) {
      add_band.bind(1, json_value(static_cast<std::int64_t>(id)));
      add_band.bind(2, band["band"]);
      // Parameters 1 and 2 are the cube and the band number, so the 13 statistics take 3 to 15.
      int column = 2;
      for (const band_column& c : BAND_COLUMNS) add_band.bind(++column, band[c.key]);
      ok = ok && add_band.run();
    }
    // The position, from 0, keeps the record's order for reading back, and as part of the key it
    // lets a stage name occur twice.
    for (std::size_t position = 0; position < entry.stages.size(); ++position) {
      const catalogue_stage& stage = entry.stages[position];
      add_stage.bind(1, json_value(static_cast<std::int64_t>(id)));
      add_stage.bind(2, json_value(static_cast<std::int64_t>(position)));
      add_stage.bind(3, stage.stage);
      add_stage.bind(4, stage.outcome);
      add_stage.bind(5, text_or_null(stage.file));
      add_stage.bind(6, stage.size);
      add_stage.bind(7, text_or_null(stage.sha256));
      ok = ok && add_stage.run();
    }
  }
  // One failed row undoes the whole batch, also the entries before it that went in without
  // trouble.
  if (!ok) {
    const std::string why = sqlite3_errmsg(db);
    exec("ROLLBACK");
    return why;
  }
  return exec("COMMIT");
}

void catalogue::state::run() {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    wake.wait(lock, [this] { return closing || !waiting.empty(); });
    // Closing alone does not end the thread: what is still queued is written first.
    if (waiting.empty() && closing) return;
    // A moment for more entries to come, so that a transaction holds many,
    // unless someone waits for them.
    wake.wait_for(lock, std::chrono::milliseconds(200),
                  [this] { return closing || waiting.size() >= 256 || wanted > written; });
    // Takes all that is waiting. The limit of 256 only cuts the pause short; a batch can hold more
    // if entries came in during the last transaction.
    std::vector<catalogue_entry> batch(std::make_move_iterator(waiting.begin()),
                                       std::make_move_iterator(waiting.end()));
    waiting.clear();
    // The workers go on adding entries while a transaction is written.
    lock.unlock();
    std::optional<std::string> failed;
    {
      const std::lock_guard<std::mutex> writing(connection);
      failed = write(batch);
    }
    lock.lock();
    if (failed && !error) error = std::move(failed);
    // Counts the entries of a failed batch too. They are not tried again, and flush() would
    // otherwise wait for them forever.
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

std::unique_ptr<catalogue> catalogue::open(const std::string& path, std::string& why_not) {
  auto opened = std::make_unique<state>();
  if (sqlite3_open_v2(path.c_str(), &opened->db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    // SQLite mostly gives a handle even when opening fails; it holds the message, and the state's
    // destructor closes it.
    why_not = opened->db != nullptr ? sqlite3_errmsg(opened->db) : "cannot be opened";
    return nullptr;
  }
  // Another process writing the same file waits its turn, up to a minute.
  sqlite3_busy_timeout(opened->db, 60000);
  // With a write-ahead log, readers of the file are not blocked while a transaction is written.
  std::optional<std::string> failed = opened->exec("PRAGMA journal_mode = WAL");
  // Foreign keys are off by default and set per connection; without them the DELETE in write()
  // would leave the old bands and stages behind. The setting has no effect inside a transaction,
  // so it comes before BEGIN.
  if (!failed) failed = opened->exec("PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON");
  // The layout is read under the write lock: of two processes that open a new file together, the
  // second waits and then finds the tables and number of the first.
  if (!failed) failed = opened->exec("BEGIN IMMEDIATE");
  int layout = 0;
  if (!failed) {
    // The inner block finalizes the statement before the transaction ends and before a failure
    // below can close the connection.
    statement version(opened->db, "PRAGMA user_version");
    if (version.ready() && sqlite3_step(version.get()) == SQLITE_ROW)
      layout = sqlite3_column_int(version.get(), 0);
  }
  // A file whose user_version was never set, such as a new one, reads as 0. The number is set in
  // the same transaction as the tables, so neither is ever there without the other.
  if (!failed && layout == 0) {
    failed = opened->exec(schema() + "PRAGMA user_version = " + std::to_string(CATALOGUE_LAYOUT) + ";");
    layout = CATALOGUE_LAYOUT;
  }
  if (!failed) failed = opened->exec(layout == CATALOGUE_LAYOUT ? "COMMIT" : "ROLLBACK");
  if (!failed && layout != CATALOGUE_LAYOUT) {
    failed = "it is a catalogue of another layout (user_version " + std::to_string(layout) + ", not " +
             std::to_string(CATALOGUE_LAYOUT) + ")";
  }
  if (failed) {
    why_not = *failed;
    // Dropping `opened` closes the connection and rolls back what is not committed.
    return nullptr;
  }
  return std::unique_ptr<catalogue>(new catalogue(std::move(opened)));
}

// Callable from several threads at once, and it does not wait for the disk. Entries are written in
// the order they are queued, so of two with the same record_path the later one stays.
void catalogue::add(catalogue_entry entry) {
  {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    state_->waiting.push_back(std::move(entry));
    ++state_->added;
  }
  // The writer and the callers of flush() sleep on the same condition; waking just one could wake
  // a flush() and leave the writer asleep.
  state_->wake.notify_all();
}

std::optional<std::string> catalogue::flush() {
  std::unique_lock<std::mutex> lock(state_->mutex);
  // Fixed at the call, so entries that other threads add later do not prolong the wait. With 5
  // added and 3 written, it returns once `written` reaches 5.
  const std::size_t target = state_->added;
  // Raising `wanted` above `written` ends the writer's gathering pause early. The maximum keeps a
  // second caller from lowering it.
  state_->wanted = std::max(state_->wanted, target);
  state_->wake.notify_all();
  state_->wake.wait(lock, [&] { return state_->written >= target; });
  // Tells of any failure since the catalogue was opened, not only of the entries just waited for.
  return state_->error;
}

std::vector<catalogue_entry> catalogue::entries() {
  // Entries added before this call have then been written or have failed. It comes before the lock
  // below because the writer needs `connection` to finish them.
  flush();
  const std::lock_guard<std::mutex> lock(state_->connection);
  const std::vector<std::string> columns = cube_columns();
  // The id takes column 0, so the others start at 1 and have the same numbers here as the
  // parameters in write().
  std::string select = "SELECT id";
  for (const std::string& column : columns) select += ", " + column;
  statement cubes(state_->db, select + " FROM cubes ORDER BY record_path");
  statement stages(state_->db,
                   "SELECT stage, outcome, file, file_size, file_sha256 FROM stages WHERE cube_id = ? "
                   "ORDER BY position");
  std::vector<catalogue_entry> found;
  if (!cubes.ready() || !stages.ready()) return found;
  // One read transaction: one view of the file, and no lock taken per row.
  state_->exec("BEGIN");
  while (sqlite3_step(cubes.get()) == SQLITE_ROW) {
    // The bands are not read back. An entry from here that is given to add() again would replace
    // its row and lose the bands in the file.
    catalogue_entry entry;
    int at = 0;
    // Moves on by one column per call, so a column must be read even when its value is not used.
    const auto next = [&] { return cubes.column(++at); };
    const json_value id = cubes.column(0);
    entry.record_path = next().text();
    entry.cube_path = next().text();
    entry.cube_name = next().text();
    if (const json_value size = next(); size.is_integer()) entry.cube_size = size.integer();
    entry.cube_sha256 = next().text();
    entry.outcome = next().text();
    entry.problem = next().text();
    if (const auto messages = json_value::parse(next().text(), 2)) {
      for (const json_value& message : messages->items()) entry.messages.push_back(message.text());
    }
    entry.identity = json_value::object();
    for (const char* key : IDENTITY_COLUMNS) entry.identity.set(key, next());
    entry.label = json_value::object();
    for (const char* key : LABEL_COLUMNS) entry.label.set(key, next());
    next();  // scale_factor and compression stand in the settings too
    next();
    // Text that does not parse gives the null value, and the entry is still returned.
    entry.settings = json_value::parse(next().text(), 2).value_or(json_value());
    entry.composite = json_value::parse(next().text(), 3).value_or(json_value());
    for (const product which : ALL_PRODUCTS) {
      if (which != product::record) entry.products[static_cast<std::size_t>(which)] = next().text();
    }
    entry.version = next().text();
    entry.date = next().text();

    stages.bind(1, id);
    while (sqlite3_step(stages.get()) == SQLITE_ROW) {
      catalogue_stage stage{stages.column(0).text(),
                            stages.column(1).text(),
                            stages.column(2).text(),
                            {},
                            stages.column(4).text()};
      if (const json_value size = stages.column(3); size.is_integer()) stage.size = size.integer();
      entry.stages.push_back(std::move(stage));
    }
    // SQLite refuses to bind to a statement that has been stepped and not reset, so without this
    // the next cube's id would not take.
    sqlite3_reset(stages.get());
    found.push_back(std::move(entry));
  }
  sqlite3_reset(cubes.get());
  state_->exec("COMMIT");
  return found;
}

}  // namespace lamina
