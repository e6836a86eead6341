// The products of a cube, each declared once: its name in the records, its
// file-name rule, the option that asks for it, its writer, and whether
// --skip-existing verifies it. The options, the records, the gallery, the
// existence and skip checks and the failure reasons all loop over this
// table; a new product is a writer and an entry here. The cube's record is
// no product: it is the manifest of them all, written after them
// (cube_record.h).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace lamina {

enum class product {
  images,     // the 352 band images
  fits,       // the calibrated values at full precision
  composite,  // a colour composite of three bands
  sheet,      // a contact sheet of every band
  spectrum,   // the mean and the brightest position's spectra
  envi,       // the calibrated values and their quality as ENVI cubes
  viewer,     // the calibrated values and their quality for the gallery's viewer
  count,      // the number of products; tables indexed by product have this size
};
constexpr int PRODUCT_COUNT = static_cast<int>(product::count);

// Where one cube's products go.
struct cube_job {
  std::string cube_path;
  // The band images' folder, as lamina's third argument makes it: empty
  // (beside the cube) or ending with a separator.
  std::string output_dir;
  std::string record_path;
  // What the products beside the images are named after: the output
  // folder and the cube's name without its extension, or the cube's path
  // without its extension.
  std::string product_stem;
  std::string conflicts_with;  // an earlier cube whose images these would overwrite, if any
};

// The places of a cube's products: beside the cube (`output_dir` empty), or
// in `output_dir` named after the cube's name, its band images in a folder
// of their own with `subdirs`. The record goes beside the cube, or in
// `output_dir`.
cube_job job_for(const std::string& cube_path, const std::string& output_dir, bool subdirs);

class cube_products;
struct cube_failure;

struct product_info {
  const char* key;    // its name in the record's products and the catalogue: "images", "fits", ...
  const char* noun;   // what a failure reason calls one of its files: "band image", "FITS file", ...
  const char* about;  // what it holds, for the option's help
  // The lamina-batch option that asks for it, without its dashes ("fits"
  // for --fits); several products may share one. Null: always made.
  const char* option;
  const char* link;  // the gallery's word for a link to it; null: not linked
  bool verified_by_skip;
  // Its files for a cube, in writing order.
  std::vector<std::string> (*files)(const cube_job& job);
  // Makes its files through cube.put(); nothing when all are in place.
  std::optional<cube_failure> (*write)(cube_products& cube);
  // The catalogue layout whose cubes table first had its column <key>_path.
  int catalogue_layout;
};

const product_info& info_of(product which);

// Every product, in writing order.
constexpr std::array<product, PRODUCT_COUNT> ALL_PRODUCTS = [] {
  std::array<product, PRODUCT_COUNT> all{};
  for (int i = 0; i < PRODUCT_COUNT; ++i) all[static_cast<std::size_t>(i)] = static_cast<product>(i);
  return all;
}();

// The options that ask for products, each once, in table order.
std::vector<std::string> product_options();

// Which products a run makes: the ones always made, and those of the
// options given.
class product_set {
 public:
  product_set();  // the products made without any option
  void add_option(const std::string& option);
  bool has(product which) const { return wanted_[static_cast<std::size_t>(which)]; }
  bool option_given(const std::string& option) const;

 private:
  std::array<bool, PRODUCT_COUNT> wanted_{};
};

// Band `band`'s image of the job: named after the cube's file name in the
// output folder, or after its path beside it.
std::string band_image_path(const cube_job& job, int band);

}  // namespace lamina
