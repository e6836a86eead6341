// The cubes of a batch: gathered from the command line and a list, planned
// to their output folders, and split into shards.
#pragma once

#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "batch/batch_options.h"
#include "products/product_table.h"

namespace lamina {

struct gathered_cubes {
  std::vector<std::string> cubes;       // sorted by path, repeats of the same file dropped
  std::vector<std::string> unsearched;  // sub-folders holding .qub files, left out without `recursive`
  std::optional<std::string> error;     // a folder that cannot be read, with the system's reason
};

// The cube paths the inputs stand for (a folder for each file in it whose
// extension is .qub in any case, and with `recursive` for those of its
// sub-folders) followed by the entries of `list`: its lines (empty lines
// skipped, a CR before the line feed dropped), or with `null_separated` its
// names each ended by a NUL byte (any other byte is part of the name). An
// unreadable folder sets the error and gives no cube.
gathered_cubes gather_cubes(const std::vector<std::string>& inputs, std::istream* list, bool recursive,
                            bool null_separated = false);

// Each cube's output folder and record: beside the cube, in output_dir, or
// with `subdirs` in a folder per cube inside it for its images, FITS file
// and previews, its record staying in output_dir. A cube whose images would
// take the names of an earlier cube's is marked as conflicting with it.
std::vector<cube_job> plan_jobs(const std::vector<std::string>& cubes, const batch_options& options);

// Share `index` of `count`: every count-th job from the index-th.
std::vector<cube_job> select_shard(const std::vector<cube_job>& jobs, unsigned index, unsigned count);

}  // namespace lamina
