// Converts a batch of cubes on worker threads that share one calibration
// source. A cube that fails leaves none of its band images behind.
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

enum class cube_outcome { converted, skipped, failed };

struct cube_report {
  cube_outcome outcome = cube_outcome::failed;
  std::string text;    // the cube's console lines
  std::string reason;  // why it failed
};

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

// Called once per finished cube, one call at a time, with the number of
// cubes finished so far.
using cube_done = std::function<void(const cube_job& job, const cube_report& report, std::size_t finished)>;

// Runs `jobs` with options.jobs workers (one per core when 0). Once `stop`
// is raised no further cube is started; those in progress finish.
batch_summary run_batch(const std::vector<cube_job>& jobs, const batch_options& options, calib_source& calib,
                        const std::atomic<bool>& stop, const cube_done& done);

// The closing lines: totals, then each failed cube with its reason.
std::string summary_text(const batch_summary& summary);

}  // namespace lamina
