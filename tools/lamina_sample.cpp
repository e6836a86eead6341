// lamina-sample: writes a synthetic cube, and with --calib a calibration
// directory to go with it. Run with --help for the options.
#include <algorithm>
#include <cctype>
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

#include "conversion/version.h"
#include "cube/cube_label.h"
#include "sample_cube.h"

namespace {

// The ranges and words listed here are typed by hand, and so are the limits in the error messages
// of main(). A change to a table or check in main() has to be repeated in this text.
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
    "  --identity                 identity keywords in the label: mission, host, instrument,\n"
    "                             target, start and stop times, clock count, observation and\n"
    "                             product (SAMPLE MISSION, ORBITER, SPECTROMETER, SATURN, ...)\n"
    "  --target TEXT --observation-id TEXT --product-id TEXT\n"
    "                             one of them each, 1 to 64 printable characters without\n"
    "                             double quotes (imply --identity)\n"
    "  --start-time T --stop-time T\n"
    "                             START_TIME, STOP_TIME: day of year, UTC, such as\n"
    "                             2009-120T06:12:43.001Z (imply --identity)\n"
    "  --null-fraction F          that fraction of swath positions holds CORE_NULL in every band\n"
    "  --saturated S,L            swath sample and line, from 1, saturated: high in IR, low in VIS\n"
    "  --vis-off                  VIS channel off: counts CORE_NULL, exposure -999, sampling N/A\n"
    "  --negative-fraction F      that fraction of IR counts is negative, -4095 to -1\n"
    "  --cut-core F               end the file after that fraction of the core's bytes\n"
    "                             (these five name every special value in the label; F from 0 to 1)\n"
    "  --calib DIR                also write the nine calibration files into DIR\n"
    "  -h, --help                 this text\n"
    "  --version                  the program's name and version\n";

// Refuses the command line with one line on standard error.
int refuse(const std::string& why) {
  // Status 2 marks a bad command line, while main() returns 1 when writing fails. Handing the
  // status back lets each check in main() end with a plain return refuse(...).
  std::fprintf(stderr, "lamina-sample: %s\n", why.c_str());
  return 2;
}

// A whole number, the whole text.
std::optional<long> whole_number(const char* text) {
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so a stale ERANGE from an
  // earlier call would refuse a good number.
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  // An empty text leaves end at its start, "12a" leaves it on the a, and a number too large for
  // long reports ERANGE. All three give an empty result, so 0 stays a valid value.
  if (end == text || *end != '\0' || errno == ERANGE) return {};
  return value;
}

// A UTC time in day-of-year form, the whole text: YYYY-DDDThh:mm:ss, then
// optionally a fraction of 1 to 6 digits and a Z.
bool day_of_year_time(const std::string& text) {
  // Each d stands for one digit and any other character for itself. The match settles the first 17
  // characters, which is what lets the field positions below be fixed numbers.
  const std::string form = "dddd-dddTdd:dd:dd";
  if (text.size() < form.size()) return false;
  for (std::size_t i = 0; i < form.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
    if (form[i] == 'd' ? !digit : text[i] != form[i]) return false;
  }
  std::size_t at = form.size();
  if (at < text.size() && text[at] == '.') {
    const std::size_t first = ++at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0) ++at;
    // Refuses a bare point and more than 6 digits. In 2009-120T06:12:43.001Z the fraction starts
    // at position 18 and the scan stops at 21, so 3 digits pass.
    if (at == first || at - first > 6) return false;
  }
  if (at < text.size() && text[at] == 'Z') ++at;
  if (at != text.size()) return false;
  // stoi throws on text that is not a number, so this may run only after the form check has found
  // digits at these positions.
  const auto field = [&text](std::size_t from, std::size_t length) {
    return std::stoi(text.substr(from, length));
  };
  const int year = field(0, 4);
  // The Gregorian rule: 2008 and 2000 have a day 366, 2009 and 1900 do not.
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  const int day = field(5, 3);
  // Day numbers start at 1, so 000 is refused. Seconds may reach 60 because UTC inserts leap
  // seconds.
  return day >= 1 && day <= (leap ? 366 : 365) && field(9, 2) <= 23 && field(12, 2) <= 59 &&
         field(15, 2) <= 60;
}

// A text that a label can carry quoted: 1 to 64 printable characters, no
// double quote.
bool label_text(const std::string& text) {
  if (text.empty() || text.size() > 64) return false;
  // The range from space to ~ is printable ASCII, so line breaks, tabs and bytes above 126 are
  // refused. A double quote would end the quoted label value early.
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= ' ' && c <= '~' && c != '"'; });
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
  // These tables tie an option name to the field it sets, so a further option of the same kind
  // needs only a row here and a line in USAGE. The pointers lead into options, which therefore has
  // to stay in place while the loop runs.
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
  // A pointer to member is used because options.identity may still be empty when the table is
  // built, so there is no object to point into yet. The time flag chooses between the two text
  // checks.
  struct identity_item {
    std::string lamina::sample_identity::*field;
    bool time;
  };
  const std::map<std::string, identity_item> identity_items = {
      {"--target", {&lamina::sample_identity::target_name, false}},
      {"--observation-id", {&lamina::sample_identity::observation_id, false}},
      {"--product-id", {&lamina::sample_identity::product_id, false}},
      {"--start-time", {&lamina::sample_identity::start_time, true}},
      {"--stop-time", {&lamina::sample_identity::stop_time, true}}};
  const std::map<std::string, std::optional<double>*> fractions = {
      {"--null-fraction", &options.null_fraction},
      {"--negative-fraction", &options.negative_fraction},
      {"--cut-core", &options.cut_core}};

  // Arguments are handled from left to right and the first bad one ends the program. When an
  // option is repeated, the later value replaces the earlier one, and --vis-dark and
  // --background-vis replace each other in the same way.
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "-h" || option == "--help") {
      std::fputs(USAGE, stdout);
      return 0;
    }
    if (option == "--version") {
      std::printf("lamina-sample %s\n", lamina::VERSION);
      return 0;
    }
    if (option == "--vis-dark") {
      options.background_mode_vis = "ZERO_SUB";
      continue;
    }
    if (option == "--vis-off") {
      options.vis_off = true;
      continue;
    }
    if (option == "--identity") {
      // Creates the identity only when there is none. Otherwise --target X --identity would put
      // the defaults back over X.
      if (!options.identity) options.identity.emplace();
      continue;
    }
    // A search limited to position 0 tests whether the argument starts with a dash. Whatever does
    // not is the cube path, and a second path is refused rather than silently replacing the first.
    if (option.rfind("-", 0) != 0) {
      if (!cube_path.empty()) return refuse("one cube at a time: " + cube_path + " and " + option);
      cube_path = option;
      continue;
    }
    const std::size_t in_tables = integers.count(option) + words.count(option) + reals.count(option) +
                                  identity_items.count(option) + fractions.count(option);
    const bool known =
        in_tables > 0 || option == "--suffix" || option == "--saturated" || option == "--calib";
    // Checked before a value is asked for, so a misspelt option at the end of the line is reported
    // as unknown and not as lacking a value.
    if (!known) return refuse("unknown option " + option + " (see --help)");
    if (i + 1 >= argc) return refuse(option + " needs a value");
    // The next argument is taken whatever it looks like. In --width --height 8 the text --height
    // becomes the value of --width and is refused as a number.
    const char* value = argv[++i];
    if (const auto integer = integers.find(option); integer != integers.end()) {
      const std::optional<long> number = whole_number(value);
      // The upper limit is the same for sizes and offsets. Whether size and offset fit together is
      // checked after the loop, because either may come first.
      if (!number || *number < integer->second.least || *number > lamina::FRAME_SAMPLES) {
        return refuse(option + " expects a whole number from " + std::to_string(integer->second.least) +
                      " to 64, not " + value);
      }
      *integer->second.field = static_cast<int>(*number);
    } else if (const auto word = words.find(option); word != words.end()) {
      if (word->second.second->count(value) == 0) {
        std::string known_words;
        // A std::set iterates in sorted order, so the message lists HI-RES, N/A, NORMAL whatever
        // the order in the table.
        for (const std::string& w : *word->second.second)
          known_words += (known_words.empty() ? "" : ", ") + w;
        return refuse(option + " expects one of " + known_words + ", not " + value);
      }
      *word->second.first = value;
    } else if (const auto real = reals.find(option); real != reals.end()) {
      char* end = nullptr;
      const double number = std::strtod(value, &end);
      // strtod also accepts "inf" and "nan" and turns 1e999 into infinity, hence the isfinite
      // test.
      if (end == value || *end != '\0' || !std::isfinite(number) || number < 0.0) {
        return refuse(option + " expects a finite number of 0 or more, not " + value);
      }
      *real->second = number;
    } else if (const auto item = identity_items.find(option); item != identity_items.end()) {
      if (item->second.time && !day_of_year_time(value)) {
        return refuse(option + " expects a day-of-year time such as 2009-120T06:12:43.001Z, not " + value);
      }
      if (!item->second.time && !label_text(value)) {
        return refuse(option + " expects 1 to 64 printable characters without double quotes");
      }
      // Giving any of the identity values is enough to switch the whole identity block on; the
      // items not given keep the defaults of a new sample_identity.
      if (!options.identity) options.identity.emplace();
      (*options.identity).*item->second.field = value;
    } else if (const auto fraction = fractions.find(option); fraction != fractions.end()) {
      char* end = nullptr;
      const double number = std::strtod(value, &end);
      // Written as a negated range so that NaN is refused too: it fails both comparisons, whereas
      // number < 0.0 || number > 1.0 would let it through.
      if (end == value || *end != '\0' || !(number >= 0.0 && number <= 1.0)) {
        return refuse(option + " expects a number from 0 to 1, not " + value);
      }
      *fraction->second = number;
    } else if (option == "--saturated") {
      int position[2] = {0, 0};
      char rest = 0;
      // The trailing %c catches leftover text: "3,4" converts 2 items and passes, "3,4x" converts
      // 3 and is refused.
      if (std::sscanf(value, "%d,%d%c", &position[0], &position[1], &rest) != 2 || position[0] < 1 ||
          position[1] < 1) {
        return refuse(std::string("--saturated expects a swath sample and line from 1, S,L, not ") + value);
      }
      // The command line counts from 1 and the options from 0, so 1,1 is stored as 0,0. The upper
      // limits wait until the swath size is final.
      options.saturated = lamina::swath_position{position[0] - 1, position[1] - 1};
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
      // Only --calib can arrive here, because the known test has turned away everything that no
      // branch above handles. A new option with a value needs its own branch before this one.
      calib_dir = value;
    }
  }
  // The checks from here on need the whole command line, so they run once all options are in and
  // before anything is written.
  if (cube_path.empty()) return refuse("no CUBE.qub to write (see --help)");
  const struct {
    const char* size;
    const char* offset;
    int width;
    int first;
  } extents[] = {{"samples", "--x-offset", options.swath_width, options.x_offset},
                 {"lines", "--z-offset", options.swath_height, options.z_offset}};
  for (const auto& e : extents) {
    // Offsets count from 1: 32 samples from 33 give 33 - 1 + 32 = 64 and just fit, from 34 they
    // give 65 and are refused. The frame is square, so one limit serves samples and lines.
    if (e.first - 1 + e.width > lamina::FRAME_SAMPLES) {
      return refuse("a swath of " + std::to_string(e.width) + " " + e.size + " from " + e.offset + " " +
                    std::to_string(e.first) + " ends outside the 64 x 64 frame");
    }
  }
  if (options.saturated &&
      (options.saturated->sample >= options.swath_width || options.saturated->line >= options.swath_height)) {
    // The position is turned back to counting from 1, so the message shows the numbers as they
    // were typed.
    return refuse("--saturated " + std::to_string(options.saturated->sample + 1) + "," +
                  std::to_string(options.saturated->line + 1) + " lies outside the swath of " +
                  std::to_string(options.swath_width) + " samples x " + std::to_string(options.swath_height) +
                  " lines");
  }

  // The cube is written before the calibration files. If it fails no calibration is attempted, and
  // if the calibration fails the finished cube stays on disk.
  if (!lamina::write_sample_cube(cube_path, options)) {
    std::fprintf(stderr, "lamina-sample: cannot write %s\n", cube_path.c_str());
    return 1;
  }
  std::error_code error;
  // The error code is not looked at: if the directory could not be made, opening the first file in
  // it fails and write_sample_calib() reports that. A directory that already exists is no error.
  if (!calib_dir.empty()) std::filesystem::create_directories(calib_dir, error);
  if (!calib_dir.empty() && !lamina::write_sample_calib(calib_dir)) {
    std::fprintf(stderr, "lamina-sample: cannot write the calibration files into %s\n", calib_dir.c_str());
    return 1;
  }
  return 0;
}
