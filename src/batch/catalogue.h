// The catalogue: an archive's cubes in one SQLite database, for queries with
// the sqlite3 shell, Python's sqlite3 module or pandas. A row per cube in
// `cubes` (its files, outcome and problem, the observation's identity, swath
// and modes, settings, products, record, version and date), a row per band
// in `bands` (wavelengths, file and the record's statistics) and a row per
// calibration stage in `stages`. A cube is known by its record's real,
// absolute path: a record catalogued again replaces its cube's rows.
// docs/products.md shows the schema and some queries; PRAGMA user_version
// tells the layout and PRAGMA application_id that the file is one.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/status.h"
#include "products/json_value.h"
#include "products/product_table.h"

namespace lamina {

// The layout of the catalogue's tables this version writes (PRAGMA
// user_version): the latest layout of any of its columns, as the record's
// fields (LABEL_FIELDS, BAND_FIELDS) and the product table give them. A
// catalogue of an earlier layout is migrated in place (its later columns
// added, in one transaction); one of a later layout is refused.
int catalogue_layout();

// The catalogue's PRAGMA application_id, "LaMn": a file with another is
// another application's and is never changed.
constexpr int CATALOGUE_APPLICATION_ID = 0x4c614d6e;

struct catalogue_stage {
  std::string stage;
  std::string outcome;
  std::string file;  // absolute; empty for a stage without one
  std::optional<std::int64_t> size;
  std::string sha256;
};

// One cube as its record tells it, paths absolute: what the catalogue and
// the gallery hold of it.
struct catalogue_entry {
  std::string record_path;
  std::string cube_path;
  std::string cube_name;
  std::optional<std::int64_t> cube_size;
  std::string cube_sha256;
  std::string outcome;
  std::string problem;  // why it failed, or its first problem line; empty when neither
  std::vector<std::string> messages;
  json_value identity;  // the record's objects of plain values, or null
  json_value label;
  json_value settings;
  json_value composite;
  std::vector<catalogue_stage> stages;
  // Per product, where it is: its file, or for the band images their
  // folder; empty when the cube has none.
  std::array<std::string, PRODUCT_COUNT> products;
  std::vector<json_value> bands;  // the record's band entries
  std::string version;
  std::string date;
};

// The entry of a usable record (see read_cube_record) at `record_path`.
catalogue_entry catalogue_entry_of(const std::string& record_path, const json_value& record);

// A copy of `entry` as the gallery keeps it: without its bands' statistics,
// which the gallery never shows and which are most of an entry's memory;
// they are not copied. `entry` keeps them.
catalogue_entry gallery_copy(catalogue_entry& entry);

// The record files of `inputs`: files given, and the files named *.json in
// folders given and their sub-folders (links to folders not followed), in
// the order of their paths. A file reached twice (a folder given twice, a
// link to it) is listed once, by its real path. A folder that cannot be read
// is listed with why, and the others are still read.
struct record_files {
  std::vector<std::string> paths;
  std::vector<std::pair<std::string, std::string>> unreadable;  // folder, why
};
record_files record_files_in(const std::vector<std::string>& inputs);

class catalogue {
 public:
  // Opens the database at `path` into `opened`, creating it and its tables
  // when missing or migrating an earlier layout, in WAL mode; the reason
  // when it cannot be opened or is none of this program's.
  // Another process's transaction is waited for up to a minute, and no more
  // once `stop` is set.
  static status open(const std::string& path, std::unique_ptr<catalogue>& opened,
                     const std::atomic<bool>* stop = nullptr);
  ~catalogue();
  catalogue(const catalogue&) = delete;
  catalogue& operator=(const catalogue&) = delete;

  // Adds the cube's rows, or replaces those of its record. Entries wait and
  // are written in transactions of many cubes, by a thread of the
  // catalogue's own (the one writer); safe from several threads at once.
  // While many wait, the caller waits too, so that what waits stays small.
  void add(catalogue_entry entry);
  // Writes every entry added and waits for it; the reason when one could
  // not be written.
  status flush();

  // Every cube's entry, in the order of their records' paths, without its
  // bands' rows (the gallery shows none): all of them, or the reason they
  // cannot be read whole (a damaged file).
  status entries(std::vector<catalogue_entry>& found);

 private:
  struct state;
  explicit catalogue(std::unique_ptr<state> state);
  status read_entries(std::vector<catalogue_entry>& found);
  std::unique_ptr<state> state_;
};

}  // namespace lamina
