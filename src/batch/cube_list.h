// The cubes of a batch: gathered from the command line and a list, planned
// to their output folders, and split into shards.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "batch/batch_options.h"

namespace lamina {

struct gathered_cubes {
  std::vector<std::string> cubes;       // sorted by path, repeats of the same file dropped
  std::vector<std::string> unsearched;  // sub-folders holding .qub files, left out without `recursive`
  std::string error;                    // a folder that cannot be read, with the system's reason
};

// The cube paths the inputs stand for (a folder for each file in it whose
// extension is .qub in any case, and with `recursive` for those of its
// sub-folders) followed by the lines of `list` (empty lines skipped, a CR
// before the line feed dropped). An unreadable folder sets the error and
// gives no cube.
gathered_cubes gather_cubes(const std::vector<std::string>& inputs, std::istream* list, bool recursive);

struct cube_job {
  std::string cube_path;
  std::string output_dir;   // as lamina's third argument makes it: empty or ending with a separator
  std::string record_path;  // "<cube name>.json" beside the cube, or in the -o folder
  // Beside the images, what the per-cube products are named after: the
  // cube's path or the output folder's, and the cube's name without its
  // extension.
  std::string product_stem;

  std::string fits_path() const { return product_stem + ".fits"; }
  std::string composite_path() const { return product_stem + " - RGB.png"; }
  std::string sheet_path() const { return product_stem + " - bands.png"; }
  std::string spectrum_path() const { return product_stem + " - spectrum.svg"; }
  // The earlier cube whose images these would overwrite, if any.
  std::string conflicts_with;
};

// Each cube's output folder and record: beside the cube, in output_dir, or
// with `subdirs` in a folder per cube inside it for its images, FITS file
// and previews, its record staying in output_dir. A cube whose images would
// take the names of an earlier cube's is marked as conflicting with it.
std::vector<cube_job> plan_jobs(const std::vector<std::string>& cubes, const batch_options& options);

// Share `index` of `count`: every count-th job from the index-th.
std::vector<cube_job> select_shard(const std::vector<cube_job>& jobs, unsigned index, unsigned count);

}  // namespace lamina
