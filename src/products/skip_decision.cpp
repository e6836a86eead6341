#include "products/skip_decision.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "calib/calib_chain.h"
#include "conversion/version.h"
#include "platform/paths.h"

namespace lamina {
namespace {

namespace fs = std::filesystem;

// A product file a record lists, with the size, digest and stamp it gives,
// its path joined to the record's folder; nothing when it gives none.
std::optional<written_file> listed_file(const json_value& entry, const std::string& folder) {
  const std::optional<std::string> path = path_of(entry);
  if (!path || !entry["size"].is_integer() || !entry["sha256"].is_text()) return std::nullopt;
  return written_file{folder + *path, static_cast<std::uint64_t>(entry["size"].integer()),
                      entry["sha256"].text(), stamp_from(entry["stamp"])};
}

// Whether the file as observed now holds what the record lists: it bears
// the stamp the record took, or it was read and is of the size and digest
// the record gives.
bool holds_listed(const written_file& listed, const file_digest& now) {
  if (listed.stamp && now.stamp == listed.stamp) return true;
  return now.read && now.size == listed.size && now.sha256 == listed.sha256;
}

// Whether the record's settings are the run's, key by key over those this
// version writes: an option the record has no key for was not given, the
// chain's last stage it has no key for is the whole chain's, and a key this
// version does not write is not looked at.
bool same_settings(const json_value& recorded, const product_settings& settings) {
  const std::vector<std::string> options = product_options();
  const json_value wanted = settings_json(settings);
  const auto value_of = [&options](const json_value& values, const std::string& key) {
    if (values.contains(key)) return values[key];
    if (key == "until") return json_value(stage_name(calib_stage::solar));
    return std::find(options.begin(), options.end(), key) != options.end() ? json_value(false) : json_value();
  };
  for (const auto& [key, value] : wanted.members()) {
    if (value_of(recorded, key) != value) return false;
  }
  return value_of(recorded, "until") == value_of(wanted, "until");
}

// The checks of the record alone and of the cube: why to convert again, if
// they tell.
std::optional<std::string> record_reason(const record_reading& earlier, const file_digest& cube,
                                         const cube_job& job, const product_settings& settings) {
  if (!earlier.record) return "its record " + job.record_path + " is not usable (" + earlier.problem + ")";
  const json_value& record = *earlier.record;
  if (record["outcome"].text() != "converted") return "its record says " + record["outcome"].text();
  // Its files are the cube's own (the record still owns them), but nothing
  // tells that they hold what was written.
  if (record["format"] == json_value(FIRST_LAYOUT))
    return std::string("its record is of the first layout, which kept no digests of its products");
  if (record["version"].text() != VERSION) return "its record is of version " + record["version"].text();
  if (!same_settings(record["settings"], settings)) return std::string("its record has other settings");
  if (!cube.read || record["cube"]["size"] != json_value(cube.size) ||
      record["cube"]["sha256"] != cube.sha256)
    return std::string("the cube is not the one its record describes");
  return std::nullopt;
}

// The names of the calibration files the record's stages give, in stage
// order.
std::vector<std::string> calibration_names(const json_value& record) {
  std::vector<std::string> names;
  for (const json_value& stage : record["stages"].items()) {
    if (const std::optional<std::string> path = path_of(stage["file"]))
      names.push_back(path_base_name(*path));
  }
  return names;
}

// The checks of the stages: every stage in its place, each calibration file
// the one of its name today.
std::optional<std::string> calibration_reason(const json_value& record, const skip_observation& observed) {
  const json_value::array_type& stages = record["stages"].items();
  if (stages.size() != static_cast<std::size_t>(CALIB_STAGE_COUNT))
    return std::string("its record lacks stages");
  for (int stage = 0; stage < CALIB_STAGE_COUNT; ++stage) {
    const json_value& entry = stages[static_cast<std::size_t>(stage)];
    if (entry["stage"].text() != stage_name(static_cast<calib_stage>(stage)))
      return std::string("its record lacks stages");
    if (entry["file"].is_null()) continue;
    const std::optional<std::string> path = path_of(entry["file"]);
    if (!path) return std::string("its record names a calibration file it cannot tell");
    const std::string name = path_base_name(*path);
    const auto found = observed.calibration.find(name);
    const file_digest now = found != observed.calibration.end() ? found->second : file_digest{};
    if (!now.read || entry["file"]["size"] != json_value(now.size) || entry["file"]["sha256"] != now.sha256)
      return "the calibration file " + name + " changed";
  }
  return std::nullopt;
}

// Calls `look(info, listed)` for each file the record lists of each product
// the run asks for and --skip-existing verifies, in the product table's
// order, while it returns true and the record lists the files the job
// expects; returns why not where the record does not. A product the record
// has no key for is one it did not make: it lists none.
template <typename Look>
std::optional<std::string> each_listed_file(const json_value& record, const cube_job& job,
                                            const product_settings& settings, Look look) {
  const std::string folder = path_folder(job.record_path);
  for (const product which : ALL_PRODUCTS) {
    const product_info& info = info_of(which);
    if (!settings.products.has(which) || !info.verified_by_skip) continue;
    const std::string lacks = "its record lacks its " + std::string(info.noun) + " files";
    const json_value& list = record["products"][info.key];
    const std::vector<std::string> expected = info.files(job);
    if (!list.is_array() || list.items().size() != expected.size()) return lacks;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const std::optional<written_file> listed = listed_file(list.items()[i], folder);
      if (!listed || listed->path != expected[i]) return lacks;
      if (std::optional<std::string> why = look(info, *listed)) return why;
    }
  }
  return std::nullopt;
}

}  // namespace

file_digest observe_cube(const record_reading& earlier, const std::string& cube_path,
                         const std::atomic<bool>* stop, kept_bytes* keep) {
  if (earlier.record) {
    const json_value& entry = (*earlier.record)["cube"];
    const std::optional<file_stamp> stamp = stamp_from(entry["stamp"]);
    if (stamp && entry["size"].is_integer() && entry["sha256"].is_text() && stamp_of(cube_path) == stamp) {
      return file_digest{true, static_cast<std::uint64_t>(entry["size"].integer()), entry["sha256"].text(),
                         stamp};
    }
  }
  return digest_file(cube_path, stop, keep);
}

skip_observation observe_for_skip(const record_reading& earlier, const cube_job& job,
                                  const product_settings& settings, const file_digest& cube,
                                  const std::string& calib_dir, digest_cache& digests) {
  skip_observation observed;
  observed.cube = cube;
  if (!earlier.found || record_reason(earlier, cube, job, settings)) return observed;
  const json_value& record = *earlier.record;
  for (const std::string& name : calibration_names(record))
    observed.calibration[name] = digests.of(folder_prefix(calib_dir) + name);
  if (calibration_reason(record, observed)) return observed;
  // Each product file until the first that does not hold what the record
  // lists: the decision goes no further.
  each_listed_file(
      record, job, settings,
      [&observed](const product_info&, const written_file& listed) -> std::optional<std::string> {
        file_digest now;
        now.stamp = stamp_of(listed.path);
        if (!(listed.stamp && now.stamp == listed.stamp)) {
          std::error_code code;
          const std::uintmax_t size = fs::file_size(listed.path, code);
          if (!code && size == listed.size) now = digest_file(listed.path);
        }
        observed.products[listed.path] = now;
        if (holds_listed(listed, now)) return std::nullopt;
        return std::string();
      });
  return observed;
}

skip_verdict decide_skip(const record_reading& earlier, const skip_observation& observed, const cube_job& job,
                         const product_settings& settings) {
  if (!earlier.found) return {};
  const auto again = [](const std::string& why) { return skip_verdict{false, "Converting again: " + why}; };
  if (std::optional<std::string> why = record_reason(earlier, observed.cube, job, settings))
    return again(*why);
  const json_value& record = *earlier.record;
  if (std::optional<std::string> why = calibration_reason(record, observed)) return again(*why);
  const std::optional<std::string> why = each_listed_file(
      record, job, settings,
      [&observed](const product_info& info, const written_file& listed) -> std::optional<std::string> {
        const auto found = observed.products.find(listed.path);
        const file_digest now = found != observed.products.end() ? found->second : file_digest{};
        if (holds_listed(listed, now)) return std::nullopt;
        return "its " + std::string(info.noun) + " " + listed.path + " changed";
      });
  if (why) return again(*why);
  return {true, {}};
}

}  // namespace lamina
