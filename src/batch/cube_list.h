// The cubes of a batch: gathered from the command line and a list, planned
// to their output folders, and split into shards.
#pragma once

#include <istream>
#include <string>
#include <vector>

#include "batch/batch_options.h"

namespace lamina {

// The cube paths the inputs stand for (a folder for each *.qub file in it)
// followed by the lines of `list` (empty lines skipped, a CR before the line
// feed dropped), sorted by path with repeats of the same file dropped. An
// unreadable folder sets `error` and gives nothing.
std::vector<std::string> gather_cubes(const std::vector<std::string>& inputs, std::istream* list,
                                      std::string& error);

struct cube_job {
  std::string cube_path;
  std::string output_dir;  // as lamina's third argument makes it: empty or ending with a separator
  // The earlier cube whose images these would overwrite, if any.
  std::string conflicts_with;
};

// Each cube's output folder: beside the cube, output_dir, or a folder per
// cube inside it. A cube whose images would take the names of an earlier
// cube's is marked as conflicting with it.
std::vector<cube_job> plan_jobs(const std::vector<std::string>& cubes, const batch_options& options);

// Share `index` of `count`: every count-th job from the index-th.
std::vector<cube_job> select_shard(const std::vector<cube_job>& jobs, unsigned index, unsigned count);

}  // namespace lamina
