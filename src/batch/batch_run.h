// Converts a batch of cubes on worker threads that share one calibration
// source; each cube is made into the products the options ask for (see
// products/cube_run.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "batch/batch_options.h"
#include "batch/catalogue.h"
#include "batch/cube_list.h"
#include "calib/calib_files.h"
#include "products/cube_run.h"

namespace lamina {

// The file in the output folder (-o) that keeps the calibration files'
// digests from run to run.
constexpr const char* DIGEST_STORE = ".lamina_calib_digests";

// Whether the user must look at the cube: it failed, or was converted with
// problems. Such cubes are printed under --quiet and listed by --failed.
bool needs_attention(cube_outcome outcome);

struct cube_report {
  cube_outcome outcome = cube_outcome::not_started;
  std::string text;    // the cube's console lines
  std::string reason;  // failed: why, named once; with problems: its first problem line
  // What its record says, without the bands, when a gallery is asked for
  // and the cube has a record.
  std::optional<catalogue_entry> entry;
};

// lamina-batch's words for a cube's failure: failure_text(), and for a
// file in a product's place that it did not write, how to replace it.
std::string batch_reason(const cube_failure& failure);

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

// Runs `jobs` with options.jobs workers (when 0, one per core the process may use). Once `stop`
// is raised no further cube is started; those in progress finish, but for
// one still reading its cube file for its digest, which is not started.
// Each cube with a record goes into `catalogue` when one is given.
batch_summary run_batch(const std::vector<cube_job>& jobs, const batch_options& options, calib_source& calib,
                        const std::atomic<bool>& stop, const cube_done& done, catalogue* catalogue = nullptr);

// The closing lines: the totals, an interruption, then a FAILED line per
// failed cube and a PROBLEM line per cube with problems, in job order.
std::string closing_lines(const std::vector<cube_job>& jobs, const batch_summary& summary);

}  // namespace lamina
