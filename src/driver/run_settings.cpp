/*
 * Turns the argument vector into run settings by position, so an output folder needs a scale
 * before it.
 */
#include "driver/run_settings.h"

#include <cstdlib>

#include "conversion/calib_lookup.h"
#include "platform/paths.h"

namespace lamina {

std::string calib_dir_for(const std::string& program_path) {
  return choose_calib_folder(calib_folder_candidates(program_path)).path;
}

std::optional<run_settings> parse_command_line(int argc, const char* const* argv) {
  if (argc < 2) return std::nullopt;
  run_settings settings;
  settings.cube_path = argv[1];
  // A null argv[0] becomes an empty path, since a std::string cannot be built from a null pointer.
  settings.calib_dir = calib_dir_for(argv[0] != nullptr ? argv[0] : "");
  if (argc > 2) settings.scale_factor = static_cast<float>(std::atof(argv[2]));
  if (argc > 3) settings.output_dir = folder_prefix(argv[3]);
  return settings;
}

}  // namespace lamina
