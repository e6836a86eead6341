// The per-cube record of lamina-batch's last conversion of a cube,
// "<cube name without extension>.json" in the cube's output folder (beside
// the cube without -o; in DIR, not its sub-folder, with --subdirs, so that a
// failed cube leaves no folder behind). --skip-existing reads it.
#pragma once

#include <string>
#include <vector>

namespace lamina {

struct cube_record {
  std::string cube_path;
  std::string outcome;                // "converted", "with problems" or "failed"
  std::vector<std::string> messages;  // the cube's WARNING and ERROR lines, or why it failed
};

// Writes the record under a temporary name and renames it into place.
// Returns the system's reason when it cannot be written, else an empty text.
std::string write_cube_record(const std::string& path, const cube_record& record);

// Whether the record at `path` says its cube was converted without problems.
bool record_says_converted(const std::string& path);

}  // namespace lamina
