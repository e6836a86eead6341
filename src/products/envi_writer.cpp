// The ENVI cube: the calibrated values of the swath and their quality flags,
// each an ENVI header and its data, for Spectral Python, GDAL and ENVI.
#include <utility>

#include "calib/calib_chain.h"
#include "output/envi_cube.h"
#include "output/preview.h"
#include "platform/paths.h"
#include "products/product_writers.h"

namespace lamina {

std::optional<cube_failure> write_envi_product(cube_products& cube) {
  const conversion_result& conversion = cube.conversion();
  const swath_quality& quality = *conversion.quality;  // a calibrated cube has it
  envi_cube_facts facts;
  facts.cube_name = path_base_name(cube.job().cube_path);
  facts.values_note = "calibrated values after the stages that ran:";
  for (int stage = 0; stage < CALIB_STAGE_COUNT; ++stage) {
    if (conversion.stages[static_cast<std::size_t>(stage)].status == stage_status::ran)
      facts.values_note += std::string(" ") + stage_name(static_cast<calib_stage>(stage));
  }
  // A colour view of the composite's bands, as --preview chose or would.
  facts.default_bands = cube.composite ? cube.composite->bands
                                       : composite_bands_of(cube.composite_wavelengths(), quality).bands;
  // The bands in order, each once: a tile of them at a time.
  band_tiles tiles(*conversion.frame, conversion.label, &quality);
  envi_cube envi = encode_envi_cube(tiles, conversion.label, quality, facts, std::move(cube.memory().envi));
  // Data before its header, so that a header never stands without its data.
  const std::vector<std::string> files = info_of(product::envi).files(cube.job());
  const struct {
    const std::string& path;
    const void* data;
    std::size_t size;
  } parts[] = {{files[1], envi.values.data(), envi.values.size()},
               {files[0], envi.values_header.data(), envi.values_header.size()},
               {files[3], envi.quality.data(), envi.quality.size()},
               {files[2], envi.quality_header.data(), envi.quality_header.size()}};
  std::optional<cube_failure> failed;
  for (const auto& part : parts) {
    failed = cube.files().put(product::envi, part.path, part.data, part.size);
    if (failed) break;
  }
  cube.memory().envi = std::move(envi);  // its blocks, for the next cube's
  return failed;
}

}  // namespace lamina
