/*
 * Keeps one row per product and answers from it which files a product has, which function writes
 * them and which option asks for it. A row's position is its enum value: info_of indexes the table
 * directly, and ALL_PRODUCTS visits the same positions. A product_set starts with the rows that
 * have no option, and add_option switches on the rows that share the given one. job_for settles a
 * cube's folder and stem first; the file rules in the rows then build their names from that job.
 */
#include "products/product_table.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "output/band_writer.h"
#include "platform/paths.h"
#include "products/product_writers.h"

namespace lamina {
namespace {

std::vector<std::string> band_images(const cube_job& job) {
  std::vector<std::string> files;
  files.reserve(FRAME_BANDS);
  for (int band = 0; band < FRAME_BANDS; ++band) files.push_back(band_image_path(job, band));
  return files;
}

// The suffix is a template argument so that each one gives its own plain function, which fits the
// table's function pointer. A string literal cannot be such an argument, hence the named arrays
// below.
template <const char* SUFFIX>
std::vector<std::string> beside_images(const cube_job& job) {
  return {job.product_stem + SUFFIX};
}

// The ENVI header first: the file a reader opens.
std::vector<std::string> envi_files(const cube_job& job) {
  const std::string& stem = job.product_stem;
  return {stem + ".hdr", stem + ".img", stem + " - quality.hdr", stem + " - quality.img"};
}

constexpr char FITS_SUFFIX[] = ".fits";
constexpr char COMPOSITE_SUFFIX[] = " - RGB.png";
constexpr char SHEET_SUFFIX[] = " - bands.png";
constexpr char SPECTRUM_SUFFIX[] = " - spectrum.svg";
constexpr char VIEWER_SUFFIX[] = " - viewer.js";

// Indexed by product, in writing order.
constexpr product_info PRODUCTS[] = {
    {"images", "band image", "352 16-bit band images", nullptr, "images", true, band_images,
     write_band_images_product, 1},
    {"fits", "FITS file", "<cube name>.fits, the calibrated values at full precision", "fits", "FITS", true,
     beside_images<FITS_SUFFIX>, write_fits_product, 1},
    {"composite", "colour composite", "<cube name> - RGB.png, a colour composite", "preview", nullptr, true,
     beside_images<COMPOSITE_SUFFIX>, write_composite, 1},
    {"bands", "contact sheet", "<cube name> - bands.png, every band", "preview", "bands", true,
     beside_images<SHEET_SUFFIX>, write_contact_sheet, 1},
    {"spectrum", "spectrum", "<cube name> - spectrum.svg, the spectra", "preview", "spectrum", true,
     beside_images<SPECTRUM_SUFFIX>, write_spectrum, 1},
    {"envi", "ENVI file",
     "<cube name>.hdr and .img, an ENVI cube of the calibrated values, and <cube name> - quality.hdr and "
     ".img",
     "envi", "ENVI", true, envi_files, write_envi_product, 2},
    // Not linked: the gallery's page of the cube shows it (--viewer).
    {"viewer", "viewer data", "<cube name> - viewer.js, the calibrated values and quality flags", "viewer",
     nullptr, true, beside_images<VIEWER_SUFFIX>, write_viewer_data, 3},
};
// Checks the number of rows, not their order: two swapped rows would still compile, and info_of
// would then answer for the wrong product.
static_assert(std::size(PRODUCTS) == PRODUCT_COUNT, "one entry per product");

}  // namespace

// `which` must be a real product: product::count would index one past the last row.
const product_info& info_of(product which) { return PRODUCTS[static_cast<std::size_t>(which)]; }

std::vector<std::string> product_options() {
  std::vector<std::string> options;
  for (const product_info& info : PRODUCTS) {
    // Null marks a product without an option. Three rows share "preview", which is listed once, at
    // the first of them: fits, preview, envi, viewer.
    if (info.option != nullptr && std::find(options.begin(), options.end(), info.option) == options.end())
      options.emplace_back(info.option);
  }
  return options;
}

product_set::product_set() {
  for (const product which : ALL_PRODUCTS)
    wanted_[static_cast<std::size_t>(which)] = info_of(which).option == nullptr;
}

void product_set::add_option(const std::string& option) {
  // Goes on after a match, since "preview" switches on composite, sheet and spectrum together. An
  // unknown option changes nothing.
  for (const product which : ALL_PRODUCTS) {
    if (info_of(which).option != nullptr && option == info_of(which).option)
      wanted_[static_cast<std::size_t>(which)] = true;
  }
}

bool product_set::option_given(const std::string& option) const {
  return std::any_of(ALL_PRODUCTS.begin(), ALL_PRODUCTS.end(), [&](product which) {
    return has(which) && info_of(which).option != nullptr && option == info_of(which).option;
  });
}

cube_job job_for(const std::string& cube_path, const std::string& output_dir, bool subdirs) {
  cube_job job;
  job.cube_path = cube_path;
  job.output_dir = folder_prefix(output_dir);
  const std::string stem = without_extension(path_base_name(cube_path));
  // Set before the subfolder is added below, so the record stays in the output folder. For
  // x/a.cub, out and subdirs: record out/a.json, images in out/a/, product_stem out/a/a.
  job.record_path =
      output_dir.empty() ? without_extension(cube_path) + ".json" : job.output_dir + stem + ".json";
  if (subdirs) job.output_dir += stem + PATH_SEPARATOR;
  job.product_stem = job.output_dir.empty() ? without_extension(cube_path) : job.output_dir + stem;
  return job;
}

std::string band_image_path(const cube_job& job, int band) {
  // In a folder of their own the images are named after the cube's file
  // name, whatever the folder's length (lamina's rule would treat "/" as no
  // folder).
  return job.output_dir.empty() ? band_file_name(job.cube_path, "", band)
                                : band_file_name(path_base_name(job.cube_path), job.output_dir, band);
}

}  // namespace lamina
