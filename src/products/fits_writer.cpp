// The FITS file: the calibrated values at full precision, the quality
// flags, the label values and identity, each stage's outcome and file (with
// its digest, as the record gives it) and the band table.
#include <utility>

#include "conversion/version.h"
#include "output/fits_cube.h"
#include "platform/paths.h"
#include "products/cube_record.h"
#include "products/product_writers.h"

namespace lamina {

std::optional<cube_failure> write_fits_product(cube_products& cube) {
  const std::string path = info_of(product::fits).files(cube.job()).front();
  const conversion_result& conversion = cube.conversion();
  fits_cube_facts facts;
  facts.cube_path = cube.job().cube_path;
  facts.program = std::string("lamina-batch ") + VERSION;
  facts.scale_factor = cube.settings().scale_factor;
  facts.stages = conversion.stages;
  // Each stage's file as the record names it (each calibration file is
  // hashed once per run).
  for (std::size_t stage = 0; stage < facts.stages.size(); ++stage) {
    const std::optional<stage_file> named = stage_file_of(facts.stages[stage], cube.shared().digests);
    if (!named) continue;
    facts.stage_files[stage].path = named->path;
    if (named->digest.read) facts.stage_files[stage].sha256 = named->digest.sha256;
  }
  facts.quality = conversion.quality.get();
  for (int band = 0; band < FRAME_BANDS; ++band)
    facts.band_files.push_back(path_base_name(band_image_path(cube.job(), band)));
  encoded_fits fits =
      encode_fits_cube(*conversion.frame, conversion.label, facts, std::move(cube.memory().fits));
  if (fits.bytes.empty()) {
    return cube_failure{
        failure_kind::product_file, product::fits, {file_step::writing, path, 0, fits.error}, {}};
  }
  std::optional<cube_failure> failed =
      cube.files().put(product::fits, path, fits.bytes.data(), fits.bytes.size());
  cube.memory().fits = std::move(fits.bytes);  // its block, for the next cube's file
  return failed;
}

}  // namespace lamina
