// lamina-batch's command line:
//   lamina-batch [options] CUBE|DIR ...
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "calib/calib_chain.h"
#include "output/band_encoder.h"
#include "products/product_table.h"

namespace lamina {

struct batch_options {
  std::vector<std::string> inputs;         // cube files, and folders standing for their .qub files
  std::string output_dir;                  // empty: images beside each cube
  bool subdirs = false;                    // one folder per cube inside output_dir
  bool recursive = false;                  // folders are walked into their sub-folders
  float scale_factor = 1.0f;               // finite, greater than 0
  calib_stage until = calib_stage::solar;  // the calibration chain's last stage
  int compression = DEFAULT_COMPRESSION;
  product_set products;  // the products asked for (the band images and the record always)
  // The composite's red, green and blue wavelengths in micrometres; empty:
  // default_rgb's choice by where the values vary (see output/preview.h).
  std::vector<double> rgb;
  std::string gallery_dir;  // where to write the gallery after the run; empty: none
  // With the viewer product (--viewer, only with --gallery): its values as
  // float16 (--viewer=compact), not float32.
  bool viewer_compact = false;
  std::string catalog_file;   // the SQLite catalogue each cube's record goes into; empty: none
  bool from_records = false;  // the inputs are folders of records to catalogue or show; no cube is converted
  unsigned jobs = 0;          // worker threads; 0: one per core it may use
  std::string calib_dir;      // empty: beside the executable, else the installed layout
  std::string list_file;      // cube paths, one per line; "-": standard input
  unsigned shard_index = 0;
  unsigned shard_count = 1;
  bool skip_existing = false;
  bool overwrite = false;       // replace files in the products' places that lamina-batch did not write
  std::string failed_file;      // where to list the cubes that failed or had problems
  bool null_separated = false;  // --list and --failed hold names ended by NUL bytes, not lines
  bool quiet = false;
};

// Parses the command line into `options`. Returns the status to exit with
// when the command line ends the run (0 after --help or --version, printed
// on `out`; 2 after a usage error, with its one line on `err`), or nothing
// to go on.
std::optional<int> parse_batch_options(int argc, const char* const* argv, batch_options& options,
                                       std::ostream& out, std::ostream& err);

}  // namespace lamina
