/*
 * Turns what is known of a cube into its JSON record, writes it, and reads such records back. A
 * text read back passes through a fixed order: bounds on its size and depth, the test whether this
 * program wrote it, the change from the first layout, and the check of its fields; the caller gets
 * the record itself only if it passes them all. files_named then decides from that reading which
 * files at the cube's places count as the program's own. Paths go in through put_path and come out
 * through path_of, so that a name that is not UTF-8 survives the round trip.
 */
#include "products/cube_record.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>

#include "calib/calib_chain.h"
#include "conversion/version.h"
#include "output/band_wavelengths.h"
#include "platform/atomic_write.h"
#include "platform/files.h"
#include "platform/name_text.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "products/band_statistics.h"
#include "products/record_schema.h"

namespace lamina {
namespace {

namespace fs = std::filesystem;

// Written as the record's first value and compared again on reading, so a record made under
// another name here would no longer be recognised as the program's.
constexpr const char* PROGRAM = "lamina-batch";
// Bounds of a record read back: this version's records are a few hundred
// kilobytes deep at most four levels.
constexpr std::uintmax_t RECORD_MAX_BYTES = 16u << 20;
constexpr int RECORD_MAX_DEPTH = 16;

// The record's folder, as a prefix of the job's paths.
std::string record_folder(const cube_job& job) { return path_folder(job.record_path); }

// `path` relative to the record's folder.
std::string relative_to_record(const cube_job& job, const std::string& path) {
  // Cutting off the prefix leaves the rest byte for byte, so that folder plus result is the job's
  // path again, which files_named compares. With the folder "out/", "out/a/b.png" becomes
  // "a/b.png". An empty folder, for a record in the working directory, matches at once and leaves
  // the path whole.
  const std::string folder = record_folder(job);
  if (path.compare(0, folder.size(), folder) == 0) return path.substr(folder.size());
  std::error_code ignored;
  const fs::path from =
      fs::absolute(folder.empty() ? fs::path(".") : fs::path(folder), ignored).lexically_normal();
  const fs::path relative = fs::absolute(path, ignored).lexically_normal().lexically_relative(from);
  // lexically_relative gives an empty path when no relative form exists, as between two Windows
  // drives; the path is then kept as it was given.
  return relative.empty() ? path : relative.string();
}

// `read` says whether size and digest are known. If not, both keys are still written, as null,
// since record_checker::file demands them but accepts null, and the stamp is left out.
json_value file_json(const std::string& path, bool read, std::uint64_t size, const std::string& sha256,
                     const std::optional<file_stamp>& stamp = std::nullopt) {
  json_value entry = json_value::object();
  put_path(entry, path);
  entry.set("size", read ? json_value(size) : json_value());
  entry.set("sha256", read ? json_value(sha256) : json_value());
  if (read && stamp) entry.set("stamp", stamp_json(*stamp));
  return entry;
}

// The bands the composite took, their wavelengths, and whether each holds
// data in the swath.
json_value composite_json(const cube_products::composite_choice& composite) {
  // The three arrays run in parallel in the order red, green, blue, the order in which
  // composite_choice keeps its bands.
  const double wavelengths[] = {composite.wavelengths.red, composite.wavelengths.green,
                                composite.wavelengths.blue};
  json_value bands = json_value::array(), asked = json_value::array(), data = json_value::array();
  for (std::size_t c = 0; c < 3; ++c) {
    bands.push(composite.bands[c]);
    asked.push(wavelengths[c]);
    data.push(composite.has_data[c]);
  }
  return json_value::object(
      {{"wavelengths", std::move(asked)}, {"bands", std::move(bands)}, {"has_data", std::move(data)}});
}

json_value stages_json(const chain_outcomes& stages, digest_cache& digests) {
  json_value list = json_value::array();
  for (int stage = 0; stage < CALIB_STAGE_COUNT; ++stage) {
    const stage_outcome& outcome = stages[static_cast<std::size_t>(stage)];
    // Stays null for a stage that used no file, so that the list has an entry for each stage of
    // the chain, in order, whether it ran or not.
    json_value file;
    if (const std::optional<stage_file> named = stage_file_of(outcome, digests))
      file = file_json(named->path, named->digest.read, named->digest.size, named->digest.sha256);
    list.push(json_value::object({{"stage", stage_name(static_cast<calib_stage>(stage))},
                                  {"outcome", outcome_word(outcome.status)},
                                  {"file", std::move(file)}}));
  }
  return list;
}

// Per band: its file, both wavelengths, and what it holds over the swath
// (band_statistics.h); the value statistics are null for a band without a
// valid value.
json_value bands_json(const cube_job& job, const conversion_result& conversion) {
  // May be empty, when the label gives no band centres; label_wavelength is then null for the
  // whole list, which is why it is tested before it is indexed.
  const std::vector<float> centers = band_centers(conversion.label);
  const std::vector<band_statistics> stats =
      statistics_of(*conversion.frame, conversion.label, *conversion.quality);
  json_value list = json_value::array();
  for (int band = 0; band < FRAME_BANDS; ++band) {
    const auto at = static_cast<std::size_t>(band);
    const band_statistics& b = stats[at];
    json_value entry = json_value::object({
        {"band", band},
        {"file", readable_utf8(path_base_name(band_image_path(job, band)))},
        {"wavelength", shortest_decimal(band_wavelengths[at])},
        {"label_wavelength", centers.empty() ? json_value() : json_value(shortest_decimal(centers[at]))},
    });
    // BAND_FIELDS says through member pointers which member of the statistics each key takes.
    // Counts are written for an empty band too, where 0 is a true answer, while a mean of 0 would
    // look like a measured one.
    for (const band_field& field : BAND_FIELDS) {
      if (field.count != nullptr) entry.set(field.key, b.*field.count);
      if (field.value != nullptr)
        entry.set(field.key, b.valid > 0 ? json_value(b.*field.value) : json_value());
    }
    list.push(std::move(entry));
  }
  return list;
}

}  // namespace

json_value settings_json(const product_settings& settings) {
  json_value values = json_value::object(
      {{"scale_factor", shortest_decimal(settings.scale_factor)}, {"compression", settings.compression}});
  for (const std::string& option : product_options())
    values.set(option, settings.products.option_given(option));
  std::string rgb = "default";
  if (settings.rgb.size() == 3) {
    // Three numbers in %g take at most 13 characters each, so with two commas and the end mark 42
    // suffice. Wavelengths of 0.7, 1.0 and 2.0 give "0.7,1,2".
    char text[96];
    std::snprintf(text, sizeof text, "%g,%g,%g", settings.rgb[0], settings.rgb[1], settings.rgb[2]);
    rgb = text;
  }
  values.set("rgb", rgb);
  // Only a run that makes the viewer's data says how they keep the values.
  if (settings.products.has(product::viewer))
    values.set("viewer_values", settings.viewer == viewer_encoding::float16 ? "float16" : "float32");
  // Only a chain stopped early says where: a record of the whole chain
  // keeps the settings that records had before there was a choice.
  if (settings.until != calib_stage::solar) values.set("until", stage_name(settings.until));
  return values;
}

namespace {

// Whether the text begins as this program's records do, whatever follows:
// '{', then the key "program" with this program's name.
bool begins_as_record(const std::string& text) {
  // Compared with the raw text and not with parsed JSON, so that a record cut short or damaged
  // further on is still recognised. White space is passed over before each wanted character, which
  // lets an indented record match. For the same reason the opening must hold no space itself: the
  // loop would skip it in the text and then never find it.
  const std::string opening = "{\"program\":\"" + std::string(PROGRAM) + "\"";
  std::size_t at = 0;
  for (const char wanted : opening) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' || text[at] == '\t'))
      ++at;
    if (at >= text.size() || text[at] != wanted) return false;
    ++at;
  }
  return true;
}

// The checks of check_record: each returns whether the field is as this
// version writes it, and the first that is not names it in `problem`.
class record_checker {
 public:
  status problem;

  bool object(const json_value& parent, const char* key) {
    // Presence is tested first, so that a key left out is reported as missing and not as one of
    // the wrong type.
    return present(parent, key) && (parent[key].is_object() || fail(key, "is not an object"));
  }
  bool array(const json_value& parent, const char* key) {
    return present(parent, key) && (parent[key].is_array() || fail(key, "is not an array"));
  }
  bool text(const json_value& parent, const char* key) {
    return present(parent, key) && (parent[key].is_text() || fail(key, "is not a text"));
  }
  bool whole(const json_value& parent, const char* key) {
    return present(parent, key) && (parent[key].is_integer() || fail(key, "is not a whole number"));
  }
  bool number(const json_value& parent, const char* key) {
    return present(parent, key) && (parent[key].is_number() || fail(key, "is not a number"));
  }
  bool is_object(const json_value& value, const std::string& where) {
    return value.is_object() || fail(where, "holds an entry that is not an object");
  }
  // A text among `allowed`.
  bool one_of(const json_value& parent, const char* key, std::initializer_list<const char*> allowed) {
    if (!text(parent, key)) return false;
    for (const char* word : allowed) {
      if (parent[key].text() == word) return true;
    }
    return fail(key, "is not one of its words");
  }
  // An array of texts.
  bool texts(const json_value& parent, const char* key) {
    if (!array(parent, key)) return false;
    for (const json_value& item : parent[key].items()) {
      if (!item.is_text()) return fail(key, "holds a value that is not a text");
    }
    return true;
  }
  // Null, or an object, array or text as `kind` says.
  bool or_null(const json_value& parent, const char* key, bool (json_value::*kind)() const) {
    // The key must be there even when its value is null: null states that nothing applies, while a
    // missing key is a failure.
    return present(parent, key) &&
           (parent[key].is_null() || (parent[key].*kind)() || fail(key, "has the wrong type"));
  }
  // Null, or a whole number from 0.
  bool count_or_null(const json_value& parent, const char* key) {
    if (!present(parent, key)) return false;
    const json_value& value = parent[key];
    return value.is_null() || (value.is_integer() && value.integer() >= 0) || fail(key, "is not a count");
  }
  // A file entry: "path", perhaps "path_bytes", "size" and "sha256".
  bool file(const json_value& entry, const std::string& where) {
    if (!entry.is_object()) return fail(where, "is not a file entry");
    if (!text(entry, "path") || !count_or_null(entry, "size") ||
        !or_null(entry, "sha256", &json_value::is_text))
      return false;
    // The escaped form is optional, since put_path adds it only for names that are not UTF-8, but
    // once present it must decode.
    return !entry.contains("path_bytes") || path_of(entry) ||
           fail(where + ".path_bytes", "is not an escaped name");
  }

 private:
  bool fail(const std::string& key, const char* what) {
    // Keeps the first problem and lets later ones pass, so that the message names the field where
    // checking stopped. Returning false lets a check end in "|| fail(...)".
    if (problem.ok()) problem = status::failed("its field " + key + " " + what);
    return false;
  }
  bool present(const json_value& parent, const char* key) {
    return parent.contains(key) || fail(key, "is missing");
  }
};

}  // namespace

// The readable form under "path" may stand for other bytes than the file's name, so a name that is
// not valid UTF-8 also gets its exact bytes, escaped, for path_of to restore.
void put_path(json_value& entry, const std::string& path) {
  const bool exact = is_valid_utf8(path);
  entry.set("path", exact ? path : readable_utf8(path));
  if (!exact) entry.set("path_bytes", escaped_bytes(path));
}

std::optional<std::string> path_of(const json_value& entry) {
  if (entry.contains("path_bytes")) {
    const json_value& bytes = entry["path_bytes"];
    // Broken escapes give no path at all; falling back on the readable "path" could name a
    // different file.
    return bytes.is_text() ? unescaped_bytes(bytes.text()) : std::nullopt;
  }
  const json_value& path = entry["path"];
  if (!path.is_text()) return std::nullopt;
  return path.text();
}

// Works from whatever is known so far. Without a conversion, label and identity are null and
// stages and bands are empty arrays, so a cube that failed early still gets a record with the same
// keys as a finished one.
json_value cube_record(const record_facts& facts, digest_cache& digests) {
  const conversion_result* conversion = facts.conversion;
  const bool label_read = conversion != nullptr && conversion->label_read();
  // A label refused by its checks was still read whole: its identity texts
  // name the observation, though its values are not the cube's.
  const bool identity_read =
      label_read || (conversion != nullptr && conversion->status == conversion_status::label_refused);
  const bool calibrated = conversion != nullptr && conversion->frame != nullptr;

  json_value cube = file_json(relative_to_record(facts.job, facts.job.cube_path), facts.cube.read,
                              facts.cube.size, facts.cube.sha256, facts.cube.stamp);
  std::error_code ignored;
  // put_path writes under fixed keys, so the absolute path goes into an object of its own first
  // and is copied from there under its longer names.
  json_value absolute = json_value::object();
  put_path(absolute, fs::absolute(facts.job.cube_path, ignored).lexically_normal().string());
  cube.set("absolute_path", absolute["path"]);
  if (absolute.contains("path_bytes")) cube.set("absolute_path_bytes", absolute["path_bytes"]);

  json_value products = json_value::object();
  for (const product which : ALL_PRODUCTS) {
    const std::vector<written_file>& files = facts.files[static_cast<std::size_t>(which)];
    // Left null when the product has no files, which check_record accepts in place of an array.
    json_value list;
    if (!files.empty()) {
      list = json_value::array();
      for (const written_file& file : files) {
        // An empty digest marks a file whose digest was not taken; its size is then written as
        // null too, not as a number that nothing backs.
        list.push(file_json(relative_to_record(facts.job, file.path), !file.sha256.empty(), file.size,
                            file.sha256, file.stamp));
      }
    }
    products.set(info_of(which).key, std::move(list));
  }

  json_value messages = json_value::array();
  for (const std::string& message : facts.messages) messages.push(readable_utf8(message));
  // bands_json dereferences the frame and the quality, so a converted cube is required here. A
  // cube that failed after its conversion, say while a product was written, gets an empty list as
  // well.
  const bool with_bands = conversion != nullptr && conversion->converted() && facts.outcome != "failed";
  // "program" has to stay the first key of the written text, because begins_as_record looks for it
  // directly after the opening brace.
  return json_value::object({
      {"program", PROGRAM},
      {"format", RECORD_FORMAT},
      {"version", VERSION},
      {"date", utc_timestamp() + "Z"},
      {"outcome", facts.outcome},
      {"messages", std::move(messages)},
      {"cube", std::move(cube)},
      {"settings", settings_json(facts.settings)},
      {"label", label_read ? group_json(field_group::label, conversion->label) : json_value()},
      {"identity", identity_read ? group_json(field_group::identity, conversion->label) : json_value()},
      {"stages", calibrated ? stages_json(conversion->stages, digests) : json_value::array()},
      {"products", std::move(products)},
      {"composite", facts.composite ? composite_json(*facts.composite) : json_value()},
      {"bands", with_bands ? bands_json(facts.job, *conversion) : json_value::array()},
  });
}

std::optional<file_failure> write_cube_record(const std::string& path, const json_value& record) {
  const std::string text = record.dump() + "\n";
  return write_file_atomically(path, text.data(), text.size());
}

record_reading read_cube_record(const std::string& path) {
  record_reading reading;
  std::error_code code;
  const fs::file_status status = fs::status(path, code);
  if (!fs::exists(status)) return reading;
  reading.found = true;
  // Tested before the size is asked for and the file opened: a pipe in this place has no size to
  // bound and could block the open.
  if (!fs::is_regular_file(status)) {
    reading.problem = "it is not a regular file";
    return reading;
  }
  const std::uintmax_t size = fs::file_size(path, code);
  // The bound of 16 x 1048576 = 16777216 bytes is applied before the string is allocated. When
  // file_size fails it returns the largest value of its type, so the error code, not the size,
  // picks the message.
  if (code || size > RECORD_MAX_BYTES) {
    reading.problem = code ? "it cannot be read: " + code.message() : "it is larger than any record";
    return reading;
  }
  std::ifstream in(path, std::ios::binary);
  std::string text(static_cast<std::size_t>(size), '\0');
  // Asks for exactly the size found above, so a file that shrank in between fails here and does
  // not leave zero bytes at the end of the text. An empty file reads without error and is turned
  // away by parse_cube_record.
  if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) {
    reading.problem = "it cannot be read";
    return reading;
  }
  return parse_cube_record(text, without_extension(path_base_name(path)));
}

// Reshapes a copy of the old record so that check_record and files_named need to know one shape
// only. It reports no errors: a part of an unexpected type is passed over or carried along, and
// check_record, which runs afterwards, judges the result.
json_value upgraded_first_layout(const json_value& old, const std::string& record_stem) {
  json_value record = old;
  record.set("format", FIRST_LAYOUT);
  json_value cube = old["cube"];
  if (cube.is_object()) {
    // The first layout gave the cube's path as the run was given it.
    cube.set("absolute_path", cube["path"]);
    record.set("cube", std::move(cube));
  }
  // Its label texts kept their quotes and its exposures the label's -999.
  if (old["label"].is_object()) {
    json_value label = json_value::object();
    for (const label_field& field : LABEL_FIELDS) {
      if (field.group != field_group::label) continue;
      const json_value& given = old["label"][field.key];
      json_value value = given;
      // Absent values become null here: a quoted "N/A", an empty text, and a negative number in a
      // field of kind number. So -999 turns into null while 0 is kept, and fields of other kinds
      // keep their negative numbers.
      if (given.is_text()) {
        const std::string bare = unquoted(given.text());
        value = bare.empty() || bare == "N/A" ? json_value() : json_value(bare);
      } else if (given.is_number() && field.kind == field_kind::number && given.number() < 0.0) {
        value = json_value();
      }
      label.set(field.key, std::move(value));
    }
    record.set("label", std::move(label));
  }
  record.set("identity", json_value());
  record.set("composite", json_value());
  // Products by name in the images' folder: the record's folder, or its
  // sub-folder named after the cube (--subdirs). The files' sizes and
  // digests were not kept.
  json_value products = json_value::object();
  const json_value& named = old["products"];
  // With the stem "a", an images folder "out/a/" loses its slash, its base name equals the stem
  // and the prefix becomes "a/", so a file "x.png" is listed as "a/x.png". For a folder "out" the
  // prefix stays empty and the file is sought beside the record.
  std::string prefix;
  if (named["images"].is_text()) {
    std::string folder = named["images"].text();
    while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    if (!record_stem.empty() && path_base_name(folder) == record_stem) prefix = record_stem + "/";
  }
  const auto entry = [&prefix](const std::string& name) {
    json_value file = json_value::object();
    put_path(file, prefix + name);
    file.set("size", json_value());
    file.set("sha256", json_value());
    return file;
  };
  for (const product which : ALL_PRODUCTS) {
    const char* key = info_of(which).key;
    const json_value& given = named[key];
    // Skipped products get no key at all, which check_record takes as not made.
    if (!given.is_text()) continue;
    json_value list = json_value::array();
    // For the images the old record named a folder, so the file names come from its bands; the
    // other products were one file each, named directly.
    if (which == product::images) {
      for (const json_value& band : old["bands"].items()) {
        if (band["file"].is_text()) list.push(entry(band["file"].text()));
      }
    } else {
      list.push(entry(given.text()));
    }
    products.set(key, std::move(list));
  }
  record.set("products", std::move(products));
  return record;
}

record_reading parse_cube_record(const std::string& text, const std::string& record_stem) {
  record_reading reading;
  reading.found = true;
  if (text.size() > RECORD_MAX_BYTES) {
    reading.problem = "it is larger than any record";
    return reading;
  }
  std::optional<json_value> record = json_value::parse(text, RECORD_MAX_DEPTH);
  // The first layout wrote its keys in alphabetical order, "program" among
  // them, and no "format".
  const bool first_layout = record && record->is_object() && !record->contains("format") &&
                            (*record)["program"] == json_value(PROGRAM);
  // The test on the text also holds when parsing failed, so a reading can be `ours` and yet have
  // no record. files_named depends on that state to recognise a damaged record.
  reading.ours = begins_as_record(text) || first_layout;
  if (!reading.ours) {
    reading.problem = "it is not a record of " + std::string(PROGRAM);
    return reading;
  }
  if (!record) {
    reading.problem = "it is not valid JSON, or nests deeper than any record";
    return reading;
  }
  // The first layout lacks keys that check_record demands, "format" among them, so the change has
  // to come before the check.
  if (first_layout) record = upgraded_first_layout(*record, record_stem);
  if (const status checked = check_record(*record); !checked.ok()) {
    reading.problem = checked.message();
  } else {
    reading.record = std::move(record);
  }
  return reading;
}

status check_record(const json_value& record) {
  if (!record.is_object()) return status::failed("it is not a JSON object");
  record_checker check;
  // The format comes before the other fields, so that a record of a later layout is refused for
  // its layout and not for some field that this version happens to miss. Formats from FIRST_LAYOUT
  // to RECORD_FORMAT go on to the checks below.
  if (!check.whole(record, "format")) return check.problem;
  const std::int64_t format = record["format"].integer();
  if (format > RECORD_FORMAT)
    return status::failed("it is of a later layout (format " + std::to_string(format) +
                          ") than this version reads");
  if (format < FIRST_LAYOUT)
    return status::failed("it is of another layout (format " + std::to_string(format) + ")");
  // The chain ends at the first check that fails, which has by then left its message in
  // check.problem. The object and array checks here also let the loops below walk the parts
  // without testing their types again.
  if (!check.text(record, "program") || !check.text(record, "version") || !check.text(record, "date") ||
      !check.one_of(record, "outcome", {"in progress", "converted", "with problems", "failed"}) ||
      !check.texts(record, "messages") || !check.object(record, "cube") ||
      !check.object(record, "settings") || !check.array(record, "stages") ||
      !check.object(record, "products") || !check.array(record, "bands"))
    return check.problem;
  // Written by every layout, but null where they do not apply: a record
  // without them has none.
  for (const char* optional : {"label", "identity", "composite"}) {
    if (!record[optional].is_null() && !record[optional].is_object())
      return status::failed("its field " + std::string(optional) + " has the wrong type");
  }
  const json_value& cube = record["cube"];
  if (!check.file(cube, "cube") || !check.text(cube, "absolute_path")) return check.problem;
  for (const label_field& field : LABEL_FIELDS) {
    const char* group = group_name(field.group);
    if (!fits_kind(field.kind, record[group][field.key]))
      return status::failed("its field " + std::string(group) + "." + field.key + " has the wrong type");
  }
  for (const json_value& stage : record["stages"].items()) {
    // The order matters: the entry is known to be an object before its keys are looked at, and
    // "file" is checked as a file entry only when it is not null.
    if (!check.is_object(stage, "stages") || !check.text(stage, "stage") || !check.text(stage, "outcome") ||
        !check.or_null(stage, "file", &json_value::is_object) ||
        (stage["file"].is_object() && !check.file(stage["file"], "stages.file")))
      return check.problem;
  }
  // A product the record does not name was not made.
  const json_value& products = record["products"];
  for (const product which : ALL_PRODUCTS) {
    const char* key = info_of(which).key;
    if (!products.contains(key)) continue;
    if (!check.or_null(products, key, &json_value::is_array)) return check.problem;
    // Null means that the product has no files, so there is nothing further to check.
    if (!products[key].is_array()) continue;
    for (const json_value& file : products[key].items()) {
      if (!check.file(file, key)) return check.problem;
    }
  }
  for (const json_value& band : record["bands"].items()) {
    if (!check.is_object(band, "bands") || !check.whole(band, "band") || !check.number(band, "wavelength"))
      return check.problem;
    for (const band_field& field : BAND_FIELDS) {
      if (!fits_kind(field.kind, band[field.key]))
        return status::failed("its field bands." + std::string(field.key) + " has the wrong type");
    }
  }
  return {};
}

// Gives one of three answers: no files for a reading that is not the program's, all of the cube's
// possible product files for a damaged record, and otherwise just the files the record lists,
// provided each is in its place.
named_files files_named(const record_reading& earlier, const cube_job& job) {
  named_files named;
  if (!earlier.ours) return named;
  if (!earlier.record) {
    // A record of ours damaged past reading: it shows the cube was
    // converted here, so every file of the cube's products is the
    // program's.
    for (const product which : ALL_PRODUCTS) {
      for (std::string& path : info_of(which).files(job)) named.files.insert(std::move(path));
    }
    return named;
  }
  // A record is data from outside: it owns a file only in one of the places
  // the product table gives its product for this cube.
  const std::string folder = record_folder(job);
  // Collected apart and handed over only at the end, so that one entry out of place leaves
  // named.files empty however many good ones came before it.
  std::set<std::string> files;
  for (const product which : ALL_PRODUCTS) {
    const json_value& list = (*earlier.record)["products"][info_of(which).key];
    const std::vector<std::string> places = info_of(which).files(job);
    for (const json_value& entry : list.items()) {
      const std::optional<std::string> path = path_of(entry);
      // The joined text must equal one of the product's places exactly; nothing is normalised. For
      // a record in "out/", an entry "../b.fits" becomes "out/../b.fits", which matches no place
      // such as "out/a.fits", and the whole record is refused.
      if (!path || std::find(places.begin(), places.end(), folder + *path) == places.end()) {
        named.refusal = "its record " + job.record_path + " names " + readable_utf8(path.value_or("a file")) +
                        ", which is none of its " + info_of(which).noun +
                        " files: nothing the record names is replaced or removed";
        return named;
      }
      files.insert(folder + *path);
    }
  }
  named.files = std::move(files);
  return named;
}

std::optional<stage_file> stage_file_of(const stage_outcome& outcome, digest_cache& digests) {
  // An empty path means that the stage has no file to name, which is different from a file that
  // could not be opened.
  if (outcome.path.empty()) return std::nullopt;
  std::error_code ignored;
  return stage_file{fs::absolute(outcome.path, ignored).lexically_normal().string(),
                    outcome.status == stage_status::not_opened ? file_digest{} : digests.of(outcome.path)};
}

}  // namespace lamina
