// The pictures of a cube at a glance: the colour composite, the contact
// sheet and the spectrum, made from the calibrated values in memory.
#include "output/preview.h"
#include "platform/paths.h"
#include "products/product_writers.h"

namespace lamina {
namespace {

// Encodes a picture and puts it in place as the product's one file.
std::optional<cube_failure> put_picture(cube_products& cube, product what, const preview_image& picture) {
  const std::string path = info_of(what).files(cube.job()).front();
  const std::vector<unsigned char> png = encode_picture(cube.shared().pictures, picture);
  if (png.empty()) {
    return cube_failure{
        failure_kind::product_file, what, {file_step::writing, path, 0, "it cannot be encoded"}, {}};
  }
  return cube.files().put(what, path, png.data(), png.size());
}

}  // namespace

// The composite's bands, asked for or chosen by where the cube's values vary,
// kept for the record; bands that hold no data in the swath give the no-data
// mark, and a WARNING says which.
std::optional<cube_failure> write_composite(cube_products& cube) {
  const conversion_result& conversion = cube.conversion();
  const swath_quality& quality = *conversion.quality;  // a calibrated cube has it
  const rgb_wavelengths rgb = cube.composite_wavelengths();
  const composite_bands chosen = composite_bands_of(rgb, quality);
  cube.composite = cube_products::composite_choice{chosen.wavelengths, chosen.bands, chosen.has_data};
  if (const std::optional<std::string> warning = composite_warning(chosen)) cube.warn(*warning);
  return put_picture(cube, product::composite,
                     colour_composite(cube.planes(), conversion.label, rgb, cube.stretches()));
}

std::optional<cube_failure> write_contact_sheet(cube_products& cube) {
  return put_picture(cube, product::sheet,
                     contact_sheet(cube.planes(), cube.conversion().label, cube.stretches()));
}

std::optional<cube_failure> write_spectrum(cube_products& cube) {
  const std::string path = info_of(product::spectrum).files(cube.job()).front();
  const std::string svg = spectrum_svg(cube.planes(), cube.conversion().label,
                                       path_base_name(cube.job().cube_path), cube.conversion().stages);
  return cube.files().put(product::spectrum, path, svg.data(), svg.size());
}

}  // namespace lamina
