// lamina's command line and the run settings it gives:
//   lamina <filename.qub> [scale] [outdir]
#pragma once

#include <optional>
#include <string>

namespace lamina {

struct run_settings {
  std::string cube_path;
  std::string calib_dir;  // found as calib_lookup.h describes
  float scale_factor = 1.0f;
  std::string output_dir;  // empty, or ending with the path separator
};

// `calib_dir` from the program's own path as it was started: "calib" in its
// folder (a path without a folder, found through PATH, takes the folder of
// the executable itself), unless only the installed place
// "<prefix>/share/lamina/calib" is a folder.
std::string calib_dir_for(const std::string& program_path);

// The settings for `argv`, or nothing when no cube path is given. The scale
// factor converts as atof does (no number gives 0); the output directory
// gets a separator appended unless it ends with one; arguments after the
// third are ignored.
std::optional<run_settings> parse_command_line(int argc, const char* const* argv);

}  // namespace lamina
