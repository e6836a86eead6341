// The viewer's data: the calibrated values of the swath (float32 as the FITS
// file holds them, or rounded to float16) and their quality flags, as a
// script that the gallery's page of the cube loads.
#include "output/preview.h"
#include "products/product_writers.h"
#include "products/viewer_data.h"

namespace lamina {

std::optional<cube_failure> write_viewer_data(cube_products& cube) {
  const std::string path = info_of(product::viewer).files(cube.job()).front();
  const conversion_result& conversion = cube.conversion();
  const swath_quality& quality = *conversion.quality;  // a calibrated cube has it
  // The composite's bands, as --preview chose or would: the viewer's first
  // colour view.
  const std::array<int, 3> bands = cube.composite
                                       ? cube.composite->bands
                                       : composite_bands_of(cube.composite_wavelengths(), quality).bands;
  const std::string script =
      encode_viewer_data(cube.planes(), conversion.label, quality, bands, cube.settings().viewer);
  if (script.empty()) {
    return cube_failure{failure_kind::product_file,
                        product::viewer,
                        {file_step::writing, path, 0, "the swath does not lie in the frame"},
                        {}};
  }
  return cube.files().put(product::viewer, path, script.data(), script.size());
}

}  // namespace lamina
