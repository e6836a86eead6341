// lamina-sample: writes a synthetic cube, and with --calib a calibration
// directory to go with it. Run with --help for the options.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "cube/cube_label.h"
#include "sample_cube.h"

namespace {

const char* const USAGE =
    "Usage: lamina-sample [options] CUBE.qub\n"
    "Writes a synthetic cube; with --calib also a calibration directory to go with it.\n"
    "  --width N --height N       swath size, 1 to 64 (64 x 64)\n"
    "  --x-offset N --z-offset N  first swath sample and line, from 1; the swath must end\n"
    "                             inside the 64 x 64 frame (1)\n"
    "  --sampling-ir W --sampling-vis W      NORMAL, HI-RES or N/A (NORMAL)\n"
    "  --background-ir W --background-vis W  SINGLE, ZERO_SUB or N/A (SINGLE, N/A)\n"
    "  --vis-dark                 VIS background mode ZERO_SUB: dark current in the counts\n"
    "  --exposure-ir X --exposure-vis X      exposures, finite and 0 or more (160, 320)\n"
    "  --suffix S,B,L             SUFFIX_ITEMS, counts of 0 or more (1,4,0)\n"
    "  --calib DIR                also write the nine calibration files into DIR\n"
    "  -h, --help                 this text\n";

// Refuses the command line with one line on standard error.
int refuse(const std::string& why) {
  std::fprintf(stderr, "lamina-sample: %s\n", why.c_str());
  return 2;
}

// A whole number, the whole text.
std::optional<long> whole_number(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno == ERANGE) return {};
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  lamina::sample_cube_options options;
  std::string cube_path;
  std::string calib_dir;
  struct bounded {
    int* field;
    long least;
  };
  const std::map<std::string, bounded> integers = {{"--width", {&options.swath_width, 1}},
                                                   {"--height", {&options.swath_height, 1}},
                                                   {"--x-offset", {&options.x_offset, 1}},
                                                   {"--z-offset", {&options.z_offset, 1}}};
  const std::set<std::string> sampling_words = {"NORMAL", "HI-RES", "N/A"};
  const std::set<std::string> background_words = {"SINGLE", "ZERO_SUB", "N/A"};
  const std::map<std::string, std::pair<std::string*, const std::set<std::string>*>> words = {
      {"--sampling-ir", {&options.sampling_mode_ir, &sampling_words}},
      {"--sampling-vis", {&options.sampling_mode_vis, &sampling_words}},
      {"--background-ir", {&options.background_mode_ir, &background_words}},
      {"--background-vis", {&options.background_mode_vis, &background_words}}};
  const std::map<std::string, double*> reals = {{"--exposure-ir", &options.exposure_ir},
                                                {"--exposure-vis", &options.exposure_vis}};

  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "-h" || option == "--help") {
      std::fputs(USAGE, stdout);
      return 0;
    }
    if (option == "--vis-dark") {
      options.background_mode_vis = "ZERO_SUB";
      continue;
    }
    if (option.rfind("-", 0) != 0) {
      if (!cube_path.empty()) return refuse("one cube at a time: " + cube_path + " and " + option);
      cube_path = option;
      continue;
    }
    const bool known = integers.count(option) + words.count(option) + reals.count(option) > 0 ||
                       option == "--suffix" || option == "--calib";
    if (!known) return refuse("unknown option " + option + " (see --help)");
    if (i + 1 >= argc) return refuse(option + " needs a value");
    const char* value = argv[++i];
    if (const auto integer = integers.find(option); integer != integers.end()) {
      const std::optional<long> number = whole_number(value);
      if (!number || *number < integer->second.least || *number > lamina::FRAME_SAMPLES) {
        return refuse(option + " expects a whole number from " + std::to_string(integer->second.least) +
                      " to 64, not " + value);
      }
      *integer->second.field = static_cast<int>(*number);
    } else if (const auto word = words.find(option); word != words.end()) {
      if (word->second.second->count(value) == 0) {
        std::string known_words;
        for (const std::string& w : *word->second.second)
          known_words += (known_words.empty() ? "" : ", ") + w;
        return refuse(option + " expects one of " + known_words + ", not " + value);
      }
      *word->second.first = value;
    } else if (const auto real = reals.find(option); real != reals.end()) {
      char* end = nullptr;
      const double number = std::strtod(value, &end);
      if (end == value || *end != '\0' || !std::isfinite(number) || number < 0.0) {
        return refuse(option + " expects a finite number of 0 or more, not " + value);
      }
      *real->second = number;
    } else if (option == "--suffix") {
      int counts[3] = {0, 0, 0};
      char rest = 0;
      if (std::sscanf(value, "%d,%d,%d%c", &counts[0], &counts[1], &counts[2], &rest) != 3 || counts[0] < 0 ||
          counts[1] < 0 || counts[2] < 0) {
        return refuse(std::string("--suffix expects three counts of 0 or more, S,B,L, not ") + value);
      }
      options.suffix_samples = counts[0];
      options.suffix_bands = counts[1];
      options.suffix_lines = counts[2];
    } else {
      calib_dir = value;
    }
  }
  if (cube_path.empty()) return refuse("no CUBE.qub to write (see --help)");
  const struct {
    const char* size;
    const char* offset;
    int width;
    int first;
  } extents[] = {{"samples", "--x-offset", options.swath_width, options.x_offset},
                 {"lines", "--z-offset", options.swath_height, options.z_offset}};
  for (const auto& e : extents) {
    if (e.first - 1 + e.width > lamina::FRAME_SAMPLES) {
      return refuse("a swath of " + std::to_string(e.width) + " " + e.size + " from " + e.offset + " " +
                    std::to_string(e.first) + " ends outside the 64 x 64 frame");
    }
  }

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
