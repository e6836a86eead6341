// Whole-program runs of the built lamina-sample, and the cases of a real
// archive cube that its library writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "conversion/version.h"
#include "test_support.h"

namespace lamina {
namespace {

// A 40 x 24 swath at frame sample 5, line 9: no position looks like another,
// and the scene's dead corner pixel lies outside.
sample_cube_options small_swath() {
  sample_cube_options o;
  o.swath_width = 40;
  o.swath_height = 24;
  o.x_offset = 5;
  o.z_offset = 9;
  return o;
}

// A cube file as stored: its label text, up to the END line, and its counts
// as signed 16-bit values (the reader would turn negative ones into 0).
struct stored_cube {
  explicit stored_cube(const std::string& path) : bytes(test::read_bytes(path)) {
    const std::string all(bytes.begin(), bytes.end());
    label_text = all.substr(0, all.find("\r\nEND\r\n"));
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file != nullptr) {
      read_label(file, label);
      std::fclose(file);
    }
    core_start = static_cast<std::size_t>(label.qube_record - 1) * LABEL_RECORD_BYTES;
  }
  int count(int s, int l, int b) const {
    const std::size_t f = static_cast<std::size_t>(label.suffix_samples) * 4;
    const std::size_t width = static_cast<std::size_t>(label.swath_width);
    const std::size_t row = width * 2 + f;
    const std::size_t line =
        row * FRAME_BANDS + (f * width + f) * static_cast<std::size_t>(label.suffix_bands);
    const std::size_t at = core_start + static_cast<std::size_t>(l) * line +
                           static_cast<std::size_t>(b) * row + static_cast<std::size_t>(s) * 2;
    return static_cast<std::int16_t>(bytes.at(at) << 8 | bytes.at(at + 1));
  }
  bool has_line(const std::string& line) const {
    return label_text.find("\r\n" + line + "\r\n") != std::string::npos;
  }

  std::vector<unsigned char> bytes;
  std::string label_text;
  cube_label label;
  std::size_t core_start = 0;
};

// Is each bad option refused with one line on standard error and status 2,
// and nothing written? Does --help exit with 0?
TEST(LaminaSample, RefusesBadOptions) {
  test::scratch_dir dir;
  const std::string sample = std::filesystem::absolute(LAMINA_SAMPLE_BIN).string();
  const struct {
    const char* arguments;
    const char* line;
  } cases[] = {
      {"--width abc c.qub", "--width expects a whole number from 1 to 64, not abc"},
      {"--width 0 c.qub", "--width expects a whole number from 1 to 64, not 0"},
      {"--width 70 c.qub", "--width expects a whole number from 1 to 64, not 70"},
      {"--height 5x c.qub", "--height expects a whole number from 1 to 64, not 5x"},
      {"--x-offset 0 c.qub", "--x-offset expects a whole number from 1 to 64, not 0"},
      {"--width 32 --x-offset 34 c.qub",
       "a swath of 32 samples from --x-offset 34 ends outside the 64 x 64 frame"},
      {"--z-offset 2 c.qub", "a swath of 64 lines from --z-offset 2 ends outside the 64 x 64 frame"},
      {"--sampling-ir FAST c.qub", "--sampling-ir expects one of HI-RES, N/A, NORMAL, not FAST"},
      {"--background-vis zero_sub c.qub",
       "--background-vis expects one of N/A, SINGLE, ZERO_SUB, not zero_sub"},
      {"--exposure-ir -1 c.qub", "--exposure-ir expects a finite number of 0 or more, not -1"},
      {"--exposure-vis inf c.qub", "--exposure-vis expects a finite number of 0 or more, not inf"},
      {"--suffix 1,-4,0 c.qub", "--suffix expects three counts of 0 or more, S,B,L, not 1,-4,0"},
      {"--suffix 1,4 c.qub", "--suffix expects three counts of 0 or more, S,B,L, not 1,4"},
      {"--target SAT\"URN c.qub", "--target expects 1 to 64 printable characters without double quotes"},
      {"--product-id P_123456789012345678901234567890123456789012345678901234567890123 c.qub",
       "--product-id expects 1 to 64 printable characters without double quotes"},
      {"--start-time 2009-04-30T06:12:43Z c.qub",
       "--start-time expects a day-of-year time such as 2009-120T06:12:43.001Z, not 2009-04-30T06:12:43Z"},
      {"--stop-time 2009-366T00:00:00Z c.qub",
       "--stop-time expects a day-of-year time such as 2009-120T06:12:43.001Z, not 2009-366T00:00:00Z"},
      {"--stop-time 2009-120T24:00:00.0000001Z c.qub",
       "--stop-time expects a day-of-year time such as 2009-120T06:12:43.001Z, not "
       "2009-120T24:00:00.0000001Z"},
      {"--null-fraction 1.5 c.qub", "--null-fraction expects a number from 0 to 1, not 1.5"},
      {"--negative-fraction -0.1 c.qub", "--negative-fraction expects a number from 0 to 1, not -0.1"},
      {"--cut-core nan c.qub", "--cut-core expects a number from 0 to 1, not nan"},
      {"--saturated 0,1 c.qub", "--saturated expects a swath sample and line from 1, S,L, not 0,1"},
      {"--saturated 3 c.qub", "--saturated expects a swath sample and line from 1, S,L, not 3"},
      {"--saturated 9,2 --width 8 c.qub", "--saturated 9,2 lies outside the swath of 8 samples x 64 lines"},
      {"--colour red c.qub", "unknown option --colour (see --help)"},
      {"c.qub --width", "--width needs a value"},
      {"", "no CUBE.qub to write (see --help)"},
  };
  for (const auto& c : cases) {
    const test::program_result result =
        test::run_program(sample, test::words(c.arguments), {dir.path(), {}, {}});
    EXPECT_EQ(result.errors, std::string("lamina-sample: ") + c.line + "\n") << c.arguments;
    EXPECT_EQ(result.status, 2) << c.arguments;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "c.qub")) << c.arguments;
  }
  const test::program_result help = test::run_program(sample, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.output.rfind("Usage: lamina-sample [options] CUBE.qub\n", 0), 0u);
  for (const char* option :
       {"--identity", "--target", "--start-time", "--stop-time", "--observation-id", "--product-id",
        "--null-fraction", "--saturated", "--vis-off", "--negative-fraction", "--cut-core"}) {
    EXPECT_NE(help.output.find(std::string(" ") + option + " "), std::string::npos) << option;
  }
  // The swath may end exactly at the frame's edge.
  EXPECT_EQ(test::run_program(sample, test::words("--width 32 --x-offset 33 --height 1 --z-offset 64 c.qub"),
                              {dir.path(), {}, {}})
                .status,
            0);
  // A leap year's day 366, a leap second and a fraction of six digits.
  EXPECT_EQ(test::run_program(sample, test::words("--stop-time 2008-366T23:59:60.123456 c.qub"),
                              {dir.path(), {}, {}})
                .status,
            0);
}

// Does --version print the name and version on standard output with status
// 0, wherever it stands, writing nothing? (--help lists it.)
TEST(LaminaSample, PrintsItsVersion) {
  test::scratch_dir dir;
  const std::string sample = std::filesystem::absolute(LAMINA_SAMPLE_BIN).string();
  for (const char* arguments : {"--version", "--width 32 c.qub --version"}) {
    const test::program_result result =
        test::run_program(sample, test::words(arguments), {dir.path(), {}, {}});
    EXPECT_EQ(result.output, std::string("lamina-sample ") + VERSION + "\n") << arguments;
    EXPECT_EQ(result.errors, "") << arguments;
    EXPECT_EQ(result.status, 0) << arguments;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "c.qub")) << arguments;
  }
  EXPECT_NE(test::run_program(sample, {"--help"}).output.find("\n  --version "), std::string::npos);
}

// Does each option write what the library writes with the matching fields?
TEST(LaminaSample, OptionsWriteTheLibrarysCube) {
  test::scratch_dir dir;
  const std::string sample = std::filesystem::absolute(LAMINA_SAMPLE_BIN).string();
  const struct {
    const char* arguments;
    std::function<void(sample_cube_options&)> set;
  } cases[] = {
      {"c.qub", [](sample_cube_options&) {}},
      {"--identity c.qub", [](sample_cube_options& o) { o.identity.emplace(); }},
      {"--target TITAN --start-time 2010-001T00:00:00Z --stop-time 2010-001T00:05:00.5 --observation-id "
       "OBS_1 "
       "--product-id P_1 c.qub",
       [](sample_cube_options& o) {
         o.identity.emplace();
         o.identity->target_name = "TITAN";
         o.identity->start_time = "2010-001T00:00:00Z";
         o.identity->stop_time = "2010-001T00:05:00.5";
         o.identity->observation_id = "OBS_1";
         o.identity->product_id = "P_1";
       }},
      {"--width 40 --height 24 --x-offset 5 --z-offset 9 --null-fraction 0.25 --negative-fraction 0.1 "
       "--saturated 7,11 --vis-off --cut-core 0.5 c.qub",
       [](sample_cube_options& o) {
         o = small_swath();
         o.null_fraction = 0.25;
         o.negative_fraction = 0.1;
         o.saturated = swath_position{6, 10};
         o.vis_off = true;
         o.cut_core = 0.5;
       }},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(test::run_program(sample, test::words(c.arguments), {dir.path(), {}, {}}).status, 0)
        << c.arguments;
    sample_cube_options o;
    c.set(o);
    ASSERT_TRUE(write_sample_cube(dir / "library.qub", o));
    EXPECT_TRUE(test::read_bytes(dir / "c.qub") == test::read_bytes(dir / "library.qub")) << c.arguments;
  }
}

// Are the identity keywords written once each, texts quoted and times bare,
// in place of the generator's own two, with the core unchanged?
TEST(SampleCube, IdentityKeywords) {
  test::scratch_dir dir;
  sample_cube_options o;
  dir.make_cube("plain.qub", o);
  o.identity.emplace();
  o.identity->target_name = "TITAN";
  o.identity->start_time = "2010-001T00:00:00Z";
  dir.make_cube("identity.qub", o);
  const stored_cube plain(dir / "plain.qub");
  const stored_cube identity(dir / "identity.qub");

  const char* const lines[] = {"MISSION_NAME = \"SAMPLE MISSION\"",
                               "INSTRUMENT_HOST_NAME = \"ORBITER\"",
                               "INSTRUMENT_ID = \"SPECTROMETER\"",
                               "TARGET_NAME = \"TITAN\"",
                               "START_TIME = 2010-001T00:00:00Z",
                               "STOP_TIME = 2009-120T06:19:35.482Z",
                               "SPACECRAFT_CLOCK_START_COUNT = \"1/1620000781.123\"",
                               "OBSERVATION_ID = \"SAMPLE_120_SATURN_001\"",
                               "PRODUCT_ID = \"1_1620000781.123\""};
  for (const std::string line : lines) {
    EXPECT_TRUE(identity.has_line(line)) << line;
    const std::string keyword = "\r\n" + line.substr(0, line.find(" = ") + 3);
    EXPECT_EQ(identity.label_text.find(keyword), identity.label_text.rfind(keyword)) << line;
    const bool generators_own = line.rfind("MISSION_NAME", 0) == 0 || line.rfind("INSTRUMENT_ID", 0) == 0;
    EXPECT_EQ(plain.label_text.find(keyword) != std::string::npos, generators_own) << line;
  }
  EXPECT_TRUE(plain.has_line("MISSION_NAME = \"SYNTHETIC\""));
  EXPECT_TRUE(std::equal(
      plain.bytes.begin() + static_cast<std::ptrdiff_t>(plain.core_start), plain.bytes.end(),
      identity.bytes.begin() + static_cast<std::ptrdiff_t>(identity.core_start), identity.bytes.end()));
  EXPECT_EQ(test::load_cube(dir / "identity.qub").label.swath_width, 64);
}

// Does each case put its special values, and only them, in place of the
// scene's counts: whole positions for the nulls, exact numbers of positions
// and counts spread over the swath, and the label naming every special
// value (the default cube names only CORE_NULL)?
TEST(SampleCube, SpecialValuesTakeThePlaceOfCounts) {
  test::scratch_dir dir;
  constexpr int POSITIONS = 40 * 24;
  // How many counts of each kind a channel holds; the rest are the scene's.
  struct kinds {
    int null;
    int saturated;  // low in VIS, high in IR
    int negative;
  };
  const struct {
    const char* name;
    std::function<void(sample_cube_options&)> set;
    kinds vis;
    kinds ir;
  } cases[] = {
      {"none", [](sample_cube_options&) {}, {0, 0, 0}, {0, 0, 0}},
      {"null 0.25",
       [](sample_cube_options& o) { o.null_fraction = 0.25; },
       {240 * 96, 0, 0},
       {240 * 256, 0, 0}},
      {"negative 0.1", [](sample_cube_options& o) { o.negative_fraction = 0.1; }, {0, 0, 0}, {0, 0, 24576}},
      {"saturated 6,10",
       [](sample_cube_options& o) {
         o.saturated = swath_position{6, 10};
       },
       {0, 96, 0},
       {0, 256, 0}},
      {"VIS off and saturated 39,0",
       [](sample_cube_options& o) {
         o.vis_off = true;
         o.saturated = swath_position{39, 0};
       },
       {POSITIONS * 96, 0, 0},
       {0, 256, 0}},
  };
  for (const auto& c : cases) {
    sample_cube_options o = small_swath();
    c.set(o);
    dir.make_cube("c.qub", o);
    const stored_cube cube(dir / "c.qub");
    kinds found[2] = {{0, 0, 0}, {0, 0, 0}};
    int others = 0;
    int null_positions = 0;
    int quadrants[4][2] = {};  // nulls and negatives in each quarter of the swath
    for (int l = 0; l < 24; ++l) {
      for (int s = 0; s < 40; ++s) {
        int nulls = 0;
        for (int b = 0; b < FRAME_BANDS; ++b) {
          const int value = cube.count(s, l, b);
          const bool ir = b >= VIS_BANDS;
          kinds& kind = found[ir];
          int* const quadrant = quadrants[(s >= 20) + 2 * (l >= 12)];
          if (value == sample_counts(o, s, l, b)) continue;
          if (value == DEFAULT_CORE_NULL) {
            ++kind.null, ++nulls, ++quadrant[0];
          } else if (value == (ir ? DEFAULT_CORE_HIGH_INSTR_SATURATION : DEFAULT_CORE_LOW_INSTR_SATURATION)) {
            ++kind.saturated;
          } else if (value >= -4095 && value <= -1 && ir) {
            ++kind.negative, ++quadrant[1];
          } else {
            ++others;
          }
        }
        null_positions += nulls == FRAME_BANDS;
        EXPECT_TRUE(nulls == 0 || nulls == FRAME_BANDS || (o.vis_off && nulls == VIS_BANDS))
            << c.name << ": " << nulls << " nulls at " << s << "," << l;
      }
    }
    for (int ir = 0; ir < 2; ++ir) {
      const kinds& want = ir ? c.ir : c.vis;
      EXPECT_EQ(found[ir].null, want.null) << c.name << (ir ? " IR" : " VIS");
      EXPECT_EQ(found[ir].saturated, want.saturated) << c.name << (ir ? " IR" : " VIS");
      EXPECT_EQ(found[ir].negative, want.negative) << c.name << (ir ? " IR" : " VIS");
    }
    EXPECT_EQ(others, 0) << c.name;
    EXPECT_EQ(null_positions, c.ir.null / 256) << c.name;
    for (const auto& quadrant : quadrants) {
      EXPECT_GE(quadrant[0], c.ir.null / 8 + (o.vis_off ? POSITIONS * 96 / 8 : 0)) << c.name;
      EXPECT_GE(quadrant[1], c.ir.negative / 8) << c.name;
    }

    const bool special = c.vis.null + c.vis.saturated + c.ir.saturated + c.ir.negative > 0;
    for (const char* line : {"CORE_LOW_REPR_SATURATION = -32767", "CORE_LOW_INSTR_SATURATION = -32766",
                             "CORE_HIGH_REPR_SATURATION = -32764", "CORE_HIGH_INSTR_SATURATION = -32765",
                             "CORE_VALID_MINIMUM = -4095"}) {
      EXPECT_EQ(cube.has_line(std::string("   ") + line), special) << c.name << ": " << line;
    }
    EXPECT_TRUE(cube.has_line("   CORE_NULL = -8192")) << c.name;
    const test::loaded_cube loaded = test::load_cube(dir / "c.qub");
    EXPECT_EQ(loaded.label.exposure_vis, o.vis_off ? -999.0f : 320.0f) << c.name;
    EXPECT_EQ(loaded.label.sampling_mode_vis, o.vis_off ? "\"N/A\"" : "\"NORMAL\"") << c.name;
  }
}

// Does --cut-core end the file that far into the core, with the label and
// the core's first bytes as the whole cube has them, even inside a sample?
TEST(SampleCube, CutCore) {
  test::scratch_dir dir;
  sample_cube_options o;
  o.swath_width = 3;
  o.swath_height = 2;
  o.x_offset = 31;  // on the lit disc: counts of more than one byte
  o.z_offset = 31;
  o.cut_core = 1.0;
  dir.make_cube("whole.qub", o);
  const stored_cube whole(dir / "whole.qub");
  // Two lines of 352 band rows (3 samples and one suffix item) and 4 band-suffix rows of 4 items.
  constexpr std::size_t CORE_BYTES = 2 * (352 * 10 + 4 * 16);
  ASSERT_EQ(whole.bytes.size(), whole.core_start + CORE_BYTES);
  const struct {
    double fraction;
    std::size_t kept;
  } cases[] = {{0.0, 0}, {0.0005, 3}, {0.5, CORE_BYTES / 2}, {1.0, CORE_BYTES}};
  for (const auto& c : cases) {
    o.cut_core = c.fraction;
    dir.make_cube("cut.qub", o);
    const std::vector<unsigned char> cut = test::read_bytes(dir / "cut.qub");
    ASSERT_EQ(cut.size(), whole.core_start + c.kept) << c.fraction;
    EXPECT_TRUE(std::equal(cut.begin(), cut.end(), whole.bytes.begin())) << c.fraction;
    EXPECT_EQ(test::load_cube(dir / "cut.qub").core.complete, c.kept == CORE_BYTES) << c.fraction;
  }
  // 3 bytes: sample 0 and the high byte of sample 1, which the reader takes as missing.
  o.cut_core = 0.0005;
  dir.make_cube("cut.qub", o);
  const test::loaded_cube cut = test::load_cube(dir / "cut.qub");
  EXPECT_EQ(cut.core.frame.at(30, 30, 0), static_cast<float>(sample_counts(o, 0, 0, 0)));
  EXPECT_EQ(cut.core.frame.at(31, 30, 0), 0.0f);
  EXPECT_GT(sample_counts(o, 1, 0, 0) >> 8, 0);
}

}  // namespace
}  // namespace lamina
