#include "driver/run_settings.h"

#include <cstdlib>

#include "platform/platform.h"

namespace lamina {

std::size_t path_base_name(const std::string& path) {
  const std::size_t separator = path.rfind(PATH_SEPARATOR);
  return separator == std::string::npos ? 0 : separator + 1;
}

std::string calib_dir_for(const std::string& program_path) {
  return program_path.substr(0, path_base_name(program_path)) + "calib";
}

std::string output_dir_for(const std::string& argument) {
  if (argument.empty() || argument.back() == PATH_SEPARATOR) return argument;
  return argument + PATH_SEPARATOR;
}

std::optional<run_settings> parse_command_line(int argc, const char* const* argv) {
  if (argc < 2) return std::nullopt;
  run_settings settings;
  settings.cube_path = argv[1];
  settings.calib_dir = calib_dir_for(argv[0] != nullptr ? argv[0] : "");
  if (argc > 2) settings.scale_factor = static_cast<float>(std::atof(argv[2]));
  if (argc > 3) settings.output_dir = output_dir_for(argv[3]);
  return settings;
}

}  // namespace lamina
