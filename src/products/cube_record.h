// The per-cube record of lamina-batch's last conversion of a cube,
// "<cube name without extension>.json" in the cube's output folder (beside
// the cube without -o; in DIR, not its sub-folder, with --subdirs, so that a
// failed cube leaves no folder behind). The README lists its fields;
// --skip-existing reads it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "batch/file_digest.h"
#include "conversion/convert.h"

namespace lamina {

// What a cube's products are made with besides the cube and the calibration
// files.
struct product_settings {
  float scale_factor = 1.0f;
  std::string compression;  // "libpng" or the libdeflate level
  bool fits = false;
  bool preview = false;
  // "default" without --rgb, else its three wavelengths as printf's %g
  // writes them: six significant digits, trailing zeros dropped (--rgb
  // 0.70,0.56,0.440 is kept as "0.7,0.56,0.44").
  std::string rgb = "default";
};

struct cube_record_facts {
  std::string cube_path;
  std::string
      images_folder;    // as lamina's third argument: empty (beside the cube) or ending with a separator
  std::string outcome;  // "converted", "with problems" or "failed"
  std::vector<std::string> messages;  // its WARNING and ERROR lines, or why it failed
  product_settings settings;
  // Written beside the images, or empty.
  std::string fits_file;
  std::string composite_file;
  std::string sheet_file;
  std::string spectrum_file;
  const conversion_result* conversion = nullptr;  // what the conversion told, when it ran
};

nlohmann::json cube_record(const cube_record_facts& facts, digest_cache& digests);

// Writes the record under a temporary name and renames it into place.
// Returns the system's reason when it cannot be written, else an empty text.
std::string write_cube_record(const std::string& path, const nlohmann::json& record);

// The record at `path` as written, or null when it cannot be read or is not
// a JSON object (a damaged or foreign file).
nlohmann::json read_cube_record(const std::string& path);

// Whether the record at `path` says its cube was converted without problems
// by this version with the same settings, from calibration files of the same
// sizes and digests as those of the same names in `calib_dir` now.
bool record_allows_skip(const std::string& path, const product_settings& settings,
                        const std::string& calib_dir, digest_cache& digests);

}  // namespace lamina
