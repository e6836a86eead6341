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

namespace lamina {
namespace {

namespace fs = std::filesystem;

constexpr const char* PROGRAM = "lamina-batch";
// Bounds of a record read back: this version's records are a few hundred
// kilobytes deep at most four levels.
constexpr std::uintmax_t RECORD_MAX_BYTES = 16u << 20;
constexpr int RECORD_MAX_DEPTH = 16;

// The record's folder, as a prefix of the job's paths.
std::string record_folder(const cube_job& job) { return path_folder(job.record_path); }

// `path` relative to the record's folder.
std::string relative_to_record(const cube_job& job, const std::string& path) {
  const std::string folder = record_folder(job);
  if (path.compare(0, folder.size(), folder) == 0) return path.substr(folder.size());
  std::error_code ignored;
  const fs::path from =
      fs::absolute(folder.empty() ? fs::path(".") : fs::path(folder), ignored).lexically_normal();
  const fs::path relative = fs::absolute(path, ignored).lexically_normal().lexically_relative(from);
  return relative.empty() ? path : relative.string();
}

json_value file_json(const std::string& path, bool read, std::uint64_t size, const std::string& sha256,
                     const std::optional<file_stamp>& stamp = std::nullopt) {
  json_value entry = json_value::object();
  put_path(entry, path);
  entry.set("size", read ? json_value(size) : json_value());
  entry.set("sha256", read ? json_value(sha256) : json_value());
  if (read && stamp) entry.set("stamp", stamp_json(*stamp));
  return entry;
}

// A label text without its quotes, or null for the label's "not
// applicable" (N/A) and for no text at all.
json_value label_text(const std::string& text) {
  const std::string bare = unquoted(text);
  if (bare.empty() || bare == "N/A") return json_value();
  return readable_utf8(bare);
}

// An exposure, or null for the label's "not applicable" (below 0, as -999).
json_value exposure(float value) {
  return value >= 0.0f ? json_value(shortest_decimal(value)) : json_value();
}

json_value label_json(const cube_label& label) {
  return json_value::object({
      {"swath_width", label.swath_width},
      {"swath_height", label.swath_height},
      {"x_offset", std::int64_t{label.x_offset} + 1},
      {"z_offset", std::int64_t{label.z_offset} + 1},
      {"sampling_mode_vis", label_text(label.sampling_mode_vis)},
      {"sampling_mode_ir", label_text(label.sampling_mode_ir)},
      {"background_mode_vis", label_text(label.background_mode_vis)},
      {"background_mode_ir", label_text(label.background_mode_ir)},
      {"exposure_vis", exposure(label.exposure_vis)},
      {"exposure_ir", exposure(label.exposure_ir)},
  });
}

// The observation as the label names it; times in ISO 8601 calendar form.
// A field the label lacks (or a time it does not give in a known form) is
// null.
json_value identity_json(const cube_identity& identity) {
  const auto time = [](const std::string& text) {
    const std::string iso = iso_calendar_time(text);
    return iso.empty() ? json_value() : json_value(iso);
  };
  return json_value::object({
      {"target_name", label_text(identity.target_name)},
      {"start_time", time(identity.start_time)},
      {"stop_time", time(identity.stop_time)},
      {"observation_id", label_text(identity.observation_id)},
      {"product_id", label_text(identity.product_id)},
      {"spacecraft_clock_start_count", label_text(identity.spacecraft_clock_start_count)},
      {"instrument_id", label_text(identity.instrument_id)},
      {"instrument_host_name", label_text(identity.instrument_host_name)},
      {"mission_name", label_text(identity.mission_name)},
  });
}

// The bands the composite took, their wavelengths, and whether each holds
// data in the swath.
json_value composite_json(const cube_products::composite_choice& composite) {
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
  const std::vector<float> centers = band_centers(conversion.label);
  const std::vector<band_statistics> stats =
      statistics_of(*conversion.frame, conversion.label, *conversion.quality);
  json_value list = json_value::array();
  for (int band = 0; band < FRAME_BANDS; ++band) {
    const auto at = static_cast<std::size_t>(band);
    const band_statistics& b = stats[at];
    const auto measured = [&b](double value) { return b.valid > 0 ? json_value(value) : json_value(); };
    list.push(json_value::object({
        {"band", band},
        {"file", readable_utf8(path_base_name(band_image_path(job, band)))},
        {"wavelength", shortest_decimal(band_wavelengths[at])},
        {"label_wavelength", centers.empty() ? json_value() : json_value(shortest_decimal(centers[at]))},
        {"valid", b.valid},
        {"clipped", b.clipped},
        {"null", b.null},
        {"saturated", b.saturated},
        {"missing", b.missing},
        {"not_finite", b.not_finite},
        {"min", measured(b.least)},
        {"max", measured(b.greatest)},
        {"mean", measured(b.mean)},
        {"std", measured(b.deviation)},
    }));
  }
  return list;
}

// What the products are made with, as records keep it: the scale factor,
// the compression, each product option, and the composite's wavelengths
// ("default" without --rgb, else as printf's %g writes them: 0.7,0.56,0.44).
json_value settings_json(const product_settings& settings) {
  json_value values = json_value::object(
      {{"scale_factor", shortest_decimal(settings.scale_factor)}, {"compression", settings.compression}});
  for (const std::string& option : product_options())
    values.set(option, settings.products.option_given(option));
  std::string rgb = "default";
  if (settings.rgb.size() == 3) {
    char text[96];
    std::snprintf(text, sizeof text, "%g,%g,%g", settings.rgb[0], settings.rgb[1], settings.rgb[2]);
    rgb = text;
  }
  values.set("rgb", rgb);
  return values;
}

// Whether the text begins as this program's records do, whatever follows:
// '{', then the key "program" with this program's name.
bool begins_as_record(const std::string& text) {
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

// The checks of record_problem: each returns whether the field is as this
// version writes it, and the first that is not names it in `problem`.
class record_checker {
 public:
  std::optional<std::string> problem;

  bool object(const json_value& parent, const char* key) {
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
  // An object whose every member is null, a boolean, a number or a text.
  bool values(const json_value& object, const std::string& where) {
    for (const auto& [key, value] : object.members()) {
      if (!value.is_plain()) return fail(where + "." + key, "is not a plain value");
    }
    return true;
  }
  // Null, or an object, array or text as `kind` says.
  bool or_null(const json_value& parent, const char* key, bool (json_value::*kind)() const) {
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
    return !entry.contains("path_bytes") || path_of(entry) ||
           fail(where + ".path_bytes", "is not an escaped name");
  }

 private:
  bool fail(const std::string& key, const char* what) {
    if (!problem) problem = "its field " + key + " " + what;
    return false;
  }
  bool present(const json_value& parent, const char* key) {
    return parent.contains(key) || fail(key, "is missing");
  }
};

// A file a record lists, with the size and digest it gives, its path joined
// to the record's folder; nothing when it gives none.
std::optional<written_file> listed_file(const json_value& entry, const std::string& folder) {
  const std::optional<std::string> path = path_of(entry);
  if (!path || !entry["size"].is_integer() || !entry["sha256"].is_text()) return std::nullopt;
  return written_file{folder + *path, static_cast<std::uint64_t>(entry["size"].integer()),
                      entry["sha256"].text(), stamp_from(entry["stamp"])};
}

}  // namespace

void put_path(json_value& entry, const std::string& path) {
  const bool exact = is_valid_utf8(path);
  entry.set("path", exact ? path : readable_utf8(path));
  if (!exact) entry.set("path_bytes", escaped_bytes(path));
}

std::optional<std::string> path_of(const json_value& entry) {
  if (entry.contains("path_bytes")) {
    const json_value& bytes = entry["path_bytes"];
    return bytes.is_text() ? unescaped_bytes(bytes.text()) : std::nullopt;
  }
  const json_value& path = entry["path"];
  if (!path.is_text()) return std::nullopt;
  return path.text();
}

json_value cube_record(const record_facts& facts, digest_cache& digests) {
  const conversion_result* conversion = facts.conversion;
  const bool label_read = conversion != nullptr && conversion->label_read();
  const bool calibrated = conversion != nullptr && conversion->frame != nullptr;

  json_value cube = file_json(relative_to_record(facts.job, facts.job.cube_path), facts.cube.read,
                              facts.cube.size, facts.cube.sha256, facts.cube.stamp);
  std::error_code ignored;
  json_value absolute = json_value::object();
  put_path(absolute, fs::absolute(facts.job.cube_path, ignored).lexically_normal().string());
  cube.set("absolute_path", absolute["path"]);
  if (absolute.contains("path_bytes")) cube.set("absolute_path_bytes", absolute["path_bytes"]);

  json_value products = json_value::object();
  for (const product which : ALL_PRODUCTS) {
    if (which == product::record) continue;
    const std::vector<written_file>& files = facts.files[static_cast<std::size_t>(which)];
    json_value list;
    if (!files.empty()) {
      list = json_value::array();
      for (const written_file& file : files) {
        list.push(file_json(relative_to_record(facts.job, file.path), !file.sha256.empty(), file.size,
                            file.sha256, file.stamp));
      }
    }
    products.set(info_of(which).key, std::move(list));
  }

  json_value messages = json_value::array();
  for (const std::string& message : facts.messages) messages.push(readable_utf8(message));
  const bool with_bands = conversion != nullptr && conversion->converted() && facts.outcome != "failed";
  return json_value::object({
      {"program", PROGRAM},
      {"format", RECORD_FORMAT},
      {"version", VERSION},
      {"date", utc_timestamp() + "Z"},
      {"outcome", facts.outcome},
      {"messages", std::move(messages)},
      {"cube", std::move(cube)},
      {"settings", settings_json(facts.settings)},
      {"label", label_read ? label_json(conversion->label) : json_value()},
      {"identity", label_read ? identity_json(conversion->label.identity) : json_value()},
      {"stages", calibrated ? stages_json(conversion->stages, digests) : json_value::array()},
      {"products", std::move(products)},
      {"composite", facts.composite ? composite_json(*facts.composite) : json_value()},
      {"bands", with_bands ? bands_json(facts.job, *conversion) : json_value::array()},
  });
}

std::optional<file_failure> write_cube_record(const std::string& path, const json_value& record,
                                              bool replace) {
  const std::string text = record.dump() + "\n";
  return write_file_atomically(path, text.data(), text.size(), replace);
}

record_reading read_cube_record(const std::string& path) {
  record_reading reading;
  std::error_code code;
  const fs::file_status status = fs::status(path, code);
  if (!fs::exists(status)) return reading;
  reading.found = true;
  if (!fs::is_regular_file(status)) {
    reading.problem = "it is not a regular file";
    return reading;
  }
  const std::uintmax_t size = fs::file_size(path, code);
  if (code || size > RECORD_MAX_BYTES) {
    reading.problem = code ? "it cannot be read: " + code.message() : "it is larger than any record";
    return reading;
  }
  std::ifstream in(path, std::ios::binary);
  std::string text(static_cast<std::size_t>(size), '\0');
  if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) {
    reading.problem = "it cannot be read";
    return reading;
  }
  return parse_cube_record(text);
}

record_reading parse_cube_record(const std::string& text) {
  record_reading reading;
  reading.found = true;
  if (text.size() > RECORD_MAX_BYTES) {
    reading.problem = "it is larger than any record";
    return reading;
  }
  reading.ours = begins_as_record(text);
  if (!reading.ours) {
    reading.problem = "it is not a record of " + std::string(PROGRAM);
    return reading;
  }
  std::optional<json_value> record = json_value::parse(text, RECORD_MAX_DEPTH);
  if (!record) {
    reading.problem = "it is not valid JSON, or nests deeper than any record";
    return reading;
  }
  if (std::optional<std::string> problem = record_problem(*record)) {
    reading.problem = std::move(*problem);
  } else {
    reading.record = std::move(record);
  }
  return reading;
}

std::optional<std::string> record_problem(const json_value& record) {
  if (!record.is_object()) return "it is not a JSON object";
  record_checker check;
  if (!check.whole(record, "format")) return check.problem;
  if (record["format"].integer() != RECORD_FORMAT)
    return "it is of another layout (format " + std::to_string(record["format"].integer()) + ")";
  if (!check.text(record, "program") || !check.text(record, "version") || !check.text(record, "date") ||
      !check.one_of(record, "outcome", {"in progress", "converted", "with problems", "failed"}) ||
      !check.texts(record, "messages") || !check.object(record, "cube") ||
      !check.object(record, "settings") || !check.or_null(record, "label", &json_value::is_object) ||
      !check.or_null(record, "identity", &json_value::is_object) ||
      !check.or_null(record, "composite", &json_value::is_object) || !check.array(record, "stages") ||
      !check.object(record, "products") || !check.array(record, "bands"))
    return check.problem;
  const json_value& cube = record["cube"];
  if (!check.file(cube, "cube") || !check.text(cube, "absolute_path")) return check.problem;
  for (const char* plain : {"label", "identity"}) {
    if (record[plain].is_object() && !check.values(record[plain], plain)) return check.problem;
  }
  for (const json_value& stage : record["stages"].items()) {
    if (!check.is_object(stage, "stages") || !check.text(stage, "stage") || !check.text(stage, "outcome") ||
        !check.or_null(stage, "file", &json_value::is_object) ||
        (stage["file"].is_object() && !check.file(stage["file"], "stages.file")))
      return check.problem;
  }
  const json_value& products = record["products"];
  for (const product which : ALL_PRODUCTS) {
    if (which == product::record) continue;
    const char* key = info_of(which).key;
    if (!check.or_null(products, key, &json_value::is_array)) return check.problem;
    if (!products[key].is_array()) continue;
    for (const json_value& file : products[key].items()) {
      if (!check.file(file, key)) return check.problem;
    }
  }
  for (const json_value& band : record["bands"].items()) {
    if (!check.is_object(band, "bands") || !check.whole(band, "band") || !check.number(band, "wavelength") ||
        !check.values(band, "bands"))
      return check.problem;
  }
  return std::nullopt;
}

std::set<std::string> files_named(const record_reading& earlier, const cube_job& job) {
  std::set<std::string> files;
  if (!earlier.ours) return files;
  if (earlier.record) {
    const std::string folder = record_folder(job);
    for (const auto& [key, list] : (*earlier.record)["products"].members()) {
      if (!list.is_array()) continue;
      for (const json_value& entry : list.items()) {
        if (const std::optional<std::string> path = path_of(entry)) files.insert(folder + *path);
      }
    }
    return files;
  }
  // A record of the earlier layout, or one damaged past reading: it shows
  // the cube was converted here, so every file of the cube's products is
  // the program's.
  for (const product which : ALL_PRODUCTS) {
    for (std::string& path : info_of(which).files(job)) files.insert(std::move(path));
  }
  return files;
}

std::optional<stage_file> stage_file_of(const stage_outcome& outcome, digest_cache& digests) {
  if (outcome.path.empty()) return std::nullopt;
  std::error_code ignored;
  return stage_file{fs::absolute(outcome.path, ignored).lexically_normal().string(),
                    outcome.status == stage_status::not_opened ? file_digest{} : digests.of(outcome.path)};
}

std::optional<file_digest> recorded_cube_digest(const record_reading& earlier, const cube_job& job) {
  if (!earlier.record) return std::nullopt;
  const json_value& entry = (*earlier.record)["cube"];
  const std::optional<file_stamp> stamp = stamp_from(entry["stamp"]);
  if (!stamp || !entry["size"].is_integer() || !entry["sha256"].is_text() ||
      !(stamp_of(job.cube_path) == stamp))
    return std::nullopt;
  return file_digest{true, static_cast<std::uint64_t>(entry["size"].integer()), entry["sha256"].text(),
                     stamp};
}

skip_verdict decide_skip(const record_reading& earlier, const cube_job& job, const product_settings& settings,
                         const file_digest& cube, const std::string& calib_dir, digest_cache& digests) {
  const auto again = [](const std::string& why) { return skip_verdict{false, "Converting again: " + why}; };
  if (!earlier.found) return {};
  if (!earlier.record)
    return again("its record " + job.record_path + " is not usable (" + earlier.problem + ")");
  const json_value& record = *earlier.record;
  if (record["outcome"].text() != "converted") return again("its record says " + record["outcome"].text());
  if (record["version"].text() != VERSION)
    return again("its record is of version " + record["version"].text());
  if (record["settings"] != settings_json(settings)) return again("its record has other settings");
  if (!cube.read || record["cube"]["size"] != json_value(cube.size) ||
      record["cube"]["sha256"] != cube.sha256)
    return again("the cube is not the one its record describes");

  const json_value::array_type& stages = record["stages"].items();
  if (stages.size() != static_cast<std::size_t>(CALIB_STAGE_COUNT)) return again("its record lacks stages");
  for (int stage = 0; stage < CALIB_STAGE_COUNT; ++stage) {
    const json_value& entry = stages[static_cast<std::size_t>(stage)];
    if (entry["stage"].text() != stage_name(static_cast<calib_stage>(stage)))
      return again("its record lacks stages");
    if (entry["file"].is_null()) continue;
    const std::optional<std::string> path = path_of(entry["file"]);
    if (!path) return again("its record names a calibration file it cannot tell");
    // The file of that name in today's calibration folder.
    const file_digest now = digests.of(folder_prefix(calib_dir) + path_base_name(*path));
    if (!now.read || entry["file"]["size"] != json_value(now.size) || entry["file"]["sha256"] != now.sha256)
      return again("the calibration file " + path_base_name(*path) + " changed");
  }

  const std::string folder = record_folder(job);
  for (const product which : ALL_PRODUCTS) {
    const product_info& info = info_of(which);
    if (!settings.products.has(which) || !info.verified_by_skip) continue;
    const json_value& list = record["products"][info.key];
    const std::vector<std::string> expected = info.files(job);
    if (!list.is_array() || list.items().size() != expected.size())
      return again("its record lacks its " + std::string(info.noun) + " files");
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const std::optional<written_file> listed = listed_file(list.items()[i], folder);
      if (!listed || listed->path != expected[i])
        return again("its record lacks its " + std::string(info.noun) + " files");
      // A file that still bears the stamp it had when it was put in place
      // holds the bytes it had then; any other is read and hashed.
      if (listed->stamp && stamp_of(listed->path) == listed->stamp) continue;
      std::error_code code;
      if (fs::file_size(listed->path, code) != listed->size || code)
        return again("its " + std::string(info.noun) + " " + listed->path + " changed");
      const file_digest now = digest_file(listed->path);
      if (!now.read || now.sha256 != listed->sha256)
        return again("its " + std::string(info.noun) + " " + listed->path + " changed");
    }
  }
  return {true, {}};
}

}  // namespace lamina
