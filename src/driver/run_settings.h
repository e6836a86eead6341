// The run settings taken from the command line:
//   lamina <filename.qub> [scale] [outdir]
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace lamina {

struct run_settings {
  std::string cube_path;
  std::string calib_dir;  // the program's directory followed by "calib"
  float scale_factor = 1.0f;
  std::string output_dir;  // empty, or ending with the path separator
};

// The position just after the last path separator of `path` (searched from
// the end), or 0 when it has none.
std::size_t path_base_name(const std::string& path);

// `calib_dir` from the program's own path: its last component replaced by
// "calib" (a path without a separator gives "calib").
std::string calib_dir_for(const std::string& program_path);

// An output directory as the third argument gives it: a separator is
// appended unless it ends with one; an empty argument stays empty.
std::string output_dir_for(const std::string& argument);

// The settings for `argv`, or nothing when no cube path is given. The scale
// factor converts as atof does (no number gives 0); arguments after the
// third are ignored.
std::optional<run_settings> parse_command_line(int argc, const char* const* argv);

}  // namespace lamina
