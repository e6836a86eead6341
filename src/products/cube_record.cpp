#include "batch/cube_record.h"

#include <charconv>
#include <cstdlib>
#include <fstream>

#include "calib/calib_chain.h"
#include "conversion/version.h"
#include "output/band_wavelengths.h"
#include "platform/paths.h"
#include "platform/platform.h"

namespace lamina {
namespace {

using nlohmann::json;

// A float32 as the shortest decimal that reads back as it (0.35054, not
// 0.3505400121212006).
double shortest(float value) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text - 1, value).ptr;
  *end = '\0';
  return std::strtod(text, nullptr);
}

json digest_json(const std::string& path, const file_digest& digest) {
  if (!digest.read) return {{"path", path}, {"size", nullptr}, {"sha256", nullptr}};
  return {{"path", path}, {"size", digest.size}, {"sha256", digest.sha256}};
}

json label_json(const cube_label& label) {
  return {
      {"swath_width", label.swath_width},
      {"swath_height", label.swath_height},
      {"x_offset", std::int64_t{label.x_offset} + 1},
      {"z_offset", std::int64_t{label.z_offset} + 1},
      {"sampling_mode_vis", label.sampling_mode_vis},
      {"sampling_mode_ir", label.sampling_mode_ir},
      {"background_mode_vis", label.background_mode_vis},
      {"background_mode_ir", label.background_mode_ir},
      {"exposure_vis", shortest(label.exposure_vis)},
      {"exposure_ir", shortest(label.exposure_ir)},
  };
}

json stages_json(const chain_outcomes& stages, digest_cache& digests) {
  json list = json::array();
  for (int stage = 0; stage < CALIB_STAGE_COUNT; ++stage) {
    const stage_outcome& outcome = stages[static_cast<std::size_t>(stage)];
    json file = nullptr;
    if (!outcome.path.empty()) {
      file = outcome.status == stage_status::not_opened
                 ? json{{"path", outcome.path}, {"size", nullptr}, {"sha256", nullptr}}
                 : digest_json(outcome.path, digests.of(outcome.path));
    }
    list.push_back({{"stage", stage_name(static_cast<calib_stage>(stage))},
                    {"outcome", outcome_word(outcome.status)},
                    {"file", file}});
  }
  return list;
}

// Per band: its file, both wavelengths, and the statistics of its samples.
json bands_json(const cube_record_facts& facts, const conversion_result& conversion) {
  const std::vector<float> centers = band_centers(conversion.label);
  const std::vector<sample_statistics>& stats = conversion.images.statistics;
  json list = json::array();
  for (int band = 0; band < FRAME_BANDS; ++band) {
    const auto at = static_cast<std::size_t>(band);
    list.push_back({
        {"band", band},
        {"file", path_base_name(band_file_name(facts.cube_path, facts.images_folder, band))},
        {"wavelength", shortest(band_wavelengths[at])},
        {"label_wavelength", centers.empty() ? json(nullptr) : json(shortest(centers[at]))},
        {"min", stats[at].least},
        {"max", stats[at].greatest},
        {"mean", stats[at].sum / (FRAME_SAMPLES * FRAME_LINES)},
        {"zeros_in_swath", stats[at].zeros_in_swath},
    });
  }
  return list;
}

json name_or_null(const std::string& name) { return name.empty() ? json(nullptr) : json(name); }

json settings_json(const product_settings& settings) {
  return {{"scale_factor", shortest(settings.scale_factor)},
          {"compression", settings.compression},
          {"fits", settings.fits},
          {"preview", settings.preview},
          {"rgb", settings.rgb}};
}

}  // namespace

json cube_record(const cube_record_facts& facts, digest_cache& digests) {
  const conversion_result* conversion = facts.conversion;
  // A refused label's values are not the cube's.
  const bool label_read = conversion != nullptr && conversion->status != conversion_status::cube_not_opened &&
                          conversion->status != conversion_status::cube_unreadable &&
                          conversion->status != conversion_status::label_refused;
  const bool calibrated = conversion != nullptr && conversion->frame != nullptr;
  json record = {
      {"program", "lamina-batch"},
      {"version", VERSION},
      {"date", utc_timestamp() + "Z"},
      {"cube", digest_json(facts.cube_path, digest_file(facts.cube_path))},
      {"outcome", facts.outcome},
      {"messages", facts.messages},
      {"settings", settings_json(facts.settings)},
      {"label", label_read ? label_json(conversion->label) : json(nullptr)},
      {"stages", calibrated ? stages_json(conversion->stages, digests) : json::array()},
      {"products",
       {{"images", facts.outcome == "failed" ? json(nullptr) : json(facts.images_folder)},
        {"fits", name_or_null(facts.fits_file)},
        {"composite", name_or_null(facts.composite_file)},
        {"bands", name_or_null(facts.sheet_file)},
        {"spectrum", name_or_null(facts.spectrum_file)}}},
      {"bands", conversion != nullptr && conversion->converted() && facts.outcome != "failed"
                    ? bands_json(facts, *conversion)
                    : json::array()},
  };
  return record;
}

std::string write_cube_record(const std::string& path, const json& record) {
  const std::string text = record.dump(2) + "\n";
  const file_write_result written = write_file_atomically(path, text.data(), text.size());
  if (written.ok()) return {};
  return system_reason(written.system_error, "cannot be written");
}

json read_cube_record(const std::string& path) {
  std::ifstream in(path);
  if (!in) return nullptr;
  const json record = json::parse(in, nullptr, false);
  return record.is_object() ? record : json();
}

bool record_allows_skip(const std::string& path, const product_settings& settings,
                        const std::string& calib_dir, digest_cache& digests) {
  const json record = read_cube_record(path);
  if (!record.is_object() || record.value("outcome", "") != "converted" ||
      record.value("version", "") != VERSION || record.value("settings", json()) != settings_json(settings)) {
    return false;
  }
  const json stages = record.value("stages", json());
  if (!stages.is_array()) return false;
  for (const json& stage : stages) {
    const json file = stage.value("file", json());
    if (file.is_null()) continue;
    if (!file.is_object() || !file.value("path", json()).is_string()) return false;
    // The file of that name in today's calibration folder.
    const file_digest now =
        digests.of(folder_prefix(calib_dir) + path_base_name(file["path"].get<std::string>()));
    if (!now.read || file.value("size", json()) != json(now.size) ||
        file.value("sha256", json()) != json(now.sha256)) {
      return false;
    }
  }
  return true;
}

}  // namespace lamina
