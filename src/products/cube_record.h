// The per-cube record of a cube's last conversion, "<cube name without
// extension>.json" in the cube's output folder (beside the cube without -o;
// in DIR, not its sub-folder, with --subdirs, so that a failed cube leaves no
// folder behind). It says what happened and holds the size and SHA-256 of
// the cube, of the calibration files and of every product file, each path
// relative to the record's own folder. docs/products.md lists its fields.
//
// A record read back is data from outside: it is used only when every field
// it has is of its type, within bounds of size and depth; anything else
// means "convert again". A field it lacks has no value, a product it does not
// name was not made, and fields this version does not know are ignored, so
// that records of earlier versions stay usable.
#pragma once

#include <array>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "conversion/convert.h"
#include "platform/status.h"
#include "products/cube_products.h"
#include "products/file_digest.h"
#include "products/json_value.h"
#include "products/product_table.h"

namespace lamina {

// The layout of the records this version writes. Records of every earlier
// layout this program wrote are read too: the first, which had no "format"
// field, is read as its upgrade (upgraded_first_layout); one of a later
// layout is not used.
constexpr int RECORD_FORMAT = 2;
constexpr int FIRST_LAYOUT = 1;

// What a record says.
struct record_facts {
  const cube_job& job;
  const product_settings& settings;
  std::string outcome;  // "in progress", "converted", "with problems" or "failed"
  std::vector<std::string> messages;
  file_digest cube;
  const conversion_result* conversion = nullptr;  // what the conversion told, when it ran
  // Per product, its files: as written (with their digests), or for a
  // record "in progress" the files it may leave (without).
  std::array<std::vector<written_file>, PRODUCT_COUNT> files;
  std::optional<cube_products::composite_choice> composite;
};

json_value cube_record(const record_facts& facts, digest_cache& digests);

// What the products are made with, as records keep it: the scale factor,
// the compression, each product option, and the composite's wavelengths
// ("default" without --rgb, else as printf's %g writes them: 0.7,0.56,0.44).
json_value settings_json(const product_settings& settings);

// Writes the record under a temporary name and renames it into place.
std::optional<file_failure> write_cube_record(const std::string& path, const json_value& record);

// A record file as read back.
struct record_reading {
  bool found = false;  // a file stands at the path
  bool ours = false;   // it is a record of this program, by its first bytes, usable or not
  // The record, when it is of this layout and every field has its type.
  std::optional<json_value> record;
  std::string problem;  // why a file that stands there is not a usable record
};

record_reading read_cube_record(const std::string& path);
// The same, of the text of a record whose file name without its extension
// is `record_stem`.
record_reading parse_cube_record(const std::string& text, const std::string& record_stem = {});

// A record of the first layout in today's form, as far as it can tell:
// its label texts without their quotes and "not applicable" as null, its
// products as lists of files (their names joined to the images' folder,
// without sizes or digests, which that layout did not keep), no identity
// and no composite. `record_stem` tells whether the images had a folder of
// their own (--subdirs): one named so.
json_value upgraded_first_layout(const json_value& record, const std::string& record_stem);

// A calibration stage's file as records and FITS files name it. Calibration
// files are not part of the archive: the path is absolute, so that a record
// moved with its archive still names them. The digest is read unless the
// file did not open; nothing for a stage that names no file.
struct stage_file {
  std::string path;
  file_digest digest;
};
std::optional<stage_file> stage_file_of(const stage_outcome& outcome, digest_cache& digests);

// Whether `record` is one this version reads (every field it has of its
// type, of a layout it knows), else why not.
status check_record(const json_value& record);

// The files of the products that an earlier record of the cube names, as
// paths like the job's own: those the cube may replace and remove. A
// record names a file only in a place the product table gives that product
// for this cube; one that names any other (outside the folder, another
// cube's product) owns nothing, and `refusal` says why. A record of ours
// damaged past reading owns all of the job's product files.
struct named_files {
  std::set<std::string> files;
  std::string refusal;  // why the record owns nothing, when it names a file not its own
};
named_files files_named(const record_reading& earlier, const cube_job& job);

// A path as the record stores it: "path" for a reader (UTF-8, bytes that
// are not valid UTF-8 shown as U+FFFD) and, when that is not the exact
// name, "path_bytes" with the exact bytes escaped (see escaped_bytes).
void put_path(json_value& entry, const std::string& path);
// The exact path a record's entry stands for; nothing when it is damaged.
std::optional<std::string> path_of(const json_value& entry);

}  // namespace lamina
