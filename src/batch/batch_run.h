// Converts a batch of cubes on worker threads that share one calibration
// source. A cube that fails leaves none of the images this run wrote for it,
// and no folder that this run created; every cube but one refused for a
// name conflict gets its record.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "batch/batch_options.h"
#include "batch/cube_list.h"
#include "calib/calib_files.h"

namespace lamina {

enum class cube_outcome {
  not_started,    // the batch was stopped first
  converted,      // no WARNING and no calibration ERROR
  with_problems,  // converted, its images kept, but a WARNING or a calibration stage's ERROR
  skipped,        // --skip-existing: converted without problems before
  failed,
};

// Whether the user must look at the cube: it failed, or was converted with
// problems. Such cubes are printed under --quiet and listed by --failed.
bool needs_attention(cube_outcome outcome);

struct cube_report {
  cube_outcome outcome = cube_outcome::not_started;
  std::string text;    // the cube's console lines
  std::string reason;  // failed: why, named once; with problems: its first problem line
};

struct batch_summary {
  std::vector<cube_report> reports;  // one per job, in job order
  double seconds = 0.0;

  std::size_t count(cube_outcome outcome) const;
  // Whether every cube was converted without problems or skipped.
  bool all_good() const;
};

// Called once per finished cube, one call at a time, with the number of
// cubes finished so far.
using cube_done = std::function<void(const cube_job& job, const cube_report& report, std::size_t finished)>;

// Runs `jobs` with options.jobs workers (one per core when 0). Once `stop`
// is raised no further cube is started; those in progress finish.
batch_summary run_batch(const std::vector<cube_job>& jobs, const batch_options& options, calib_source& calib,
                        const std::atomic<bool>& stop, const cube_done& done);

// The closing lines: the totals, an interruption, then a FAILED line per
// failed cube and a PROBLEM line per cube with problems, in job order.
std::string summary_text(const std::vector<cube_job>& jobs, const batch_summary& summary);

}  // namespace lamina
