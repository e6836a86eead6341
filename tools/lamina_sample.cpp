// lamina-sample: writes a synthetic cube, and with --calib a calibration
// directory to go with it.
//
//   lamina-sample [options] CUBE.qub
//     --width N --height N        swath size (64 x 64)
//     --x-offset N --z-offset N   first swath sample and line, from 1 (1)
//     --sampling-ir W --sampling-vis W       NORMAL, HI-RES, ... (NORMAL)
//     --background-ir W --background-vis W   SINGLE, ZERO_SUB, ... (SINGLE, N/A)
//     --vis-dark                  VIS background mode ZERO_SUB: dark current in the counts
//     --exposure-ir X --exposure-vis X       (160, 320)
//     --suffix S,B,L              SUFFIX_ITEMS (1,4,0)
//     --calib DIR                 also write the nine calibration files into DIR
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include "sample_cube.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "Usage: lamina-sample [--width N] [--height N] [--x-offset N] [--z-offset N]\n"
               "         [--sampling-ir W] [--sampling-vis W] [--background-ir W] "
               "[--background-vis W]\n"
               "         [--vis-dark] [--exposure-ir X] [--exposure-vis X] [--suffix S,B,L]\n"
               "         [--calib DIR] CUBE.qub\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  lamina::sample_cube_options options;
  std::string cube_path;
  std::string calib_dir;
  const std::map<std::string, int*> integers = {{"--width", &options.swath_width},
                                                {"--height", &options.swath_height},
                                                {"--x-offset", &options.x_offset},
                                                {"--z-offset", &options.z_offset}};
  const std::map<std::string, std::string*> words = {{"--sampling-ir", &options.sampling_mode_ir},
                                                     {"--sampling-vis", &options.sampling_mode_vis},
                                                     {"--background-ir", &options.background_mode_ir},
                                                     {"--background-vis", &options.background_mode_vis}};
  const std::map<std::string, double*> reals = {{"--exposure-ir", &options.exposure_ir},
                                                {"--exposure-vis", &options.exposure_vis}};
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--vis-dark") {
      options.background_mode_vis = "ZERO_SUB";
      continue;
    }
    if (option.rfind("--", 0) != 0) {
      if (!cube_path.empty()) return usage();
      cube_path = option;
      continue;
    }
    if (i + 1 >= argc) return usage();
    const char* value = argv[++i];
    if (const auto found = integers.find(option); found != integers.end()) {
      *found->second = std::atoi(value);
    } else if (const auto word = words.find(option); word != words.end()) {
      *word->second = value;
    } else if (const auto real = reals.find(option); real != reals.end()) {
      *real->second = std::atof(value);
    } else if (option == "--suffix") {
      if (std::sscanf(value, "%d,%d,%d", &options.suffix_samples, &options.suffix_bands,
                      &options.suffix_lines) != 3) {
        return usage();
      }
    } else if (option == "--calib") {
      calib_dir = value;
    } else {
      return usage();
    }
  }
  if (cube_path.empty()) return usage();

  if (!lamina::write_sample_cube(cube_path, options)) {
    std::fprintf(stderr, "lamina-sample: cannot write %s\n", cube_path.c_str());
    return 1;
  }
  std::error_code error;
  if (!calib_dir.empty()) std::filesystem::create_directories(calib_dir, error);
  if (!calib_dir.empty() && !lamina::write_sample_calib(calib_dir)) {
    std::fprintf(stderr, "lamina-sample: cannot write the calibration files into %s\n", calib_dir.c_str());
    return 1;
  }
  return 0;
}
