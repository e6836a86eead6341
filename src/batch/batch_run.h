// Converts a batch of cubes on worker threads that share one calibration
// source. Each cube's console lines are printed together, after a line that
// names it; a cube that fails leaves none of its band images behind.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "batch/batch_options.h"
#include "batch/cube_list.h"
#include "calib/calibration_files.h"

namespace lamina {

struct failed_cube {
  std::string cube_path;
  std::string reason;
};

struct batch_summary {
  std::size_t converted = 0;
  std::size_t skipped = 0;
  std::vector<failed_cube> failed;  // in the order they ended
  std::size_t not_started = 0;      // left when `stop` was raised
  double seconds = 0.0;
};

// Runs `jobs` with options.jobs workers (one per core when 0). Console lines
// go to `out`; a progress line goes to `progress` when it is not null. Once
// `stop` is raised no further cube is started; those in progress finish.
batch_summary run_batch(const std::vector<cube_job>& jobs, const batch_options& options,
                        calibration_source& calib, std::FILE* out, std::FILE* progress,
                        const std::atomic<bool>& stop);

// The closing lines: totals, then each failed cube with its reason.
std::string summary_text(const batch_summary& summary);

}  // namespace lamina
