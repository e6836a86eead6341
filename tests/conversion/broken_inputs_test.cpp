// Broken cubes and calibration files: each gets a correct conversion or one
// clear ERROR line, never a crash, a hang or a half-written image set.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>

#include "conversion/convert.h"
#include "output/band_writer.h"
#include "test_support.h"

namespace lamina {
namespace {

namespace fs = std::filesystem;

// The smallest cube that converts without a message: one sample, 352 bands, one line and one
// suffix item per row. ^QUBE counts 512-byte records from 1, so 2 puts the core at byte 512.
// X_OFFSET and Z_OFFSET are absent and then count as 1, as the swath messages below show. END must
// stay last, because label_with inserts before the final element.
const std::vector<std::string> VALID_LABEL = {"^QUBE = 2",
                                              "CORE_ITEMS = (1,352,1)",
                                              "SUFFIX_ITEMS = (1,0,0)",
                                              "EXPOSURE_DURATION = (160,320)",
                                              "SAMPLING_MODE_ID = (\"NORMAL\",\"NORMAL\")",
                                              "END"};

// A cube of the given label lines (CRLF, padded to one record) and a core
// of one line of a 1-sample swath (352 rows of a sample and a suffix).
std::string cube_bytes(const std::vector<std::string>& lines, std::size_t core_bytes = 352 * 6) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  // Only a short label is padded. A longer one keeps its length, and the core bytes then start
  // after byte 512.
  if (text.size() < 512) text.resize(512, ' ');
  std::string core(core_bytes, '\0');
  // A row is a 2-byte sample followed by a 4-byte suffix, so remainder 1 is the second byte of
  // each sample and the suffix stays 0.
  for (std::size_t i = 0; i < core.size(); ++i) core[i] = static_cast<char>(i % 6 == 1 ? 0x20 : 0);
  return text + core;
}

// VALID_LABEL with `line` put in place of the line starting with the same
// keyword (or before END).
std::vector<std::string> label_with(const std::string& line) {
  std::vector<std::string> lines = VALID_LABEL;
  const std::string keyword = line.substr(0, line.find(' '));
  for (std::string& existing : lines) {
    // Searching backwards from position 0 can match only at the start of the line. The added space
    // keeps a keyword from matching a longer one that begins with it.
    if (existing.rfind(keyword + " ", 0) == 0) {
      existing = line;
      return lines;
    }
  }
  // Keywords that VALID_LABEL lacks, such as X_OFFSET, arrive here. They must go before END, where
  // the label stops.
  lines.insert(lines.end() - 1, line);
  return lines;
}

// Owns its image map, so the samples remain usable after the sink inside convert_file is gone.
struct conversion {
  int status;
  std::string text;
  std::size_t images;
  std::map<std::string, band_samples> images_by_path;
};

// Converts `cube` into memory: its status, its console lines after the run
// summary, and how many images it wrote.
conversion convert_file(const std::string& cube, calib_source& calib) {
  memory_sink images;
  conversion_request request{cube, "out/", 1.0f, calib};
  // With the memory sink in place, "out/" only forms the keys under which the images are found.
  request.sink = &images;
  const conversion_result result = convert_cube(request);
  std::string text;
  for (const conversion_message& message : result.messages) {
    // Information lines are dropped so that the remaining text can be compared exactly with the
    // expected errors and warnings.
    if (message.kind != message_kind::information) text += message.text + "\n";
  }
  return {result.exit_status(), text, images.images().size(), images.images()};
}

// Each broken cube: its status, the one ERROR or WARNING line it gets (empty
// for none), and whether all images or none are written.
TEST(BrokenInputs, EachCubeGetsAConversionOrOneClearError) {
  // The fixed seed gives the same noise on every run, so a failure can be repeated.
  std::mt19937 random(7);
  std::string noise(4096, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  const std::string whole = cube_bytes(VALID_LABEL);
  // Two lines, each of 352 rows of 6 bytes and a band-suffix area of 2 x 8.
  const std::string two_lines =
      cube_bytes({"^QUBE = 2", "CORE_ITEMS = (1,352,2)", "SUFFIX_ITEMS = (1,2,0)",
                  "EXPOSURE_DURATION = (160,320)", "SAMPLING_MODE_ID = (\"NORMAL\",\"NORMAL\")", "END"},
                 2 * (352 * 6 + 16));

  // A label that cannot be used ends in -1 with no images, whereas a core that is merely too short
  // still gives all 352 images, with a warning. For example, ^QUBE = 100 points at byte 99 x 512 =
  // 50688, far beyond this 2624-byte file, and yet it converts. Offsets count from 1, so a
  // one-sample swath fits at X_OFFSET 64 but not at 65.
  const struct {
    const char* what;
    // The cuts are counted from byte 512. Offset 6 x 200 + 1 splits the sample of row 200, and + 4
    // falls in its suffix. Losing the last 5 bytes of two_lines gives no warning: its final sample
    // row ends 16 bytes before the end, so no sample is missing.
    std::string bytes;
    int status;
    const char* line;  // the ERROR or WARNING, after "<kind> ... <cube>"
  } cases[] = {
      {"empty file", "", -1, "The label ends without an END line"},
      {"random bytes", noise, -1, "The label ends without an END line"},
      {"no END", cube_bytes({"^QUBE = 2", "CORE_ITEMS = (1,352,1)"}), -1,
       "The label ends without an END line"},
      {"END alone", "END\r\n", -1,
       "The label does not set ^QUBE, SUFFIX_ITEMS item 1, SUFFIX_ITEMS item 2, EXPOSURE_DURATION item 1, "
       "EXPOSURE_DURATION item 2, SAMPLING_MODE_ID item 1, SAMPLING_MODE_ID item 2"},
      {"^QUBE beyond the end", cube_bytes(label_with("^QUBE = 100")), 0, "ends inside its core"},
      {"^QUBE 0", cube_bytes(label_with("^QUBE = 0")), -1, "^QUBE gives core record 0, below 1"},
      {"^QUBE negative", cube_bytes(label_with("^QUBE = -5")), -1, "^QUBE gives core record -5, below 1"},
      {"huge CORE_ITEMS", cube_bytes(label_with("CORE_ITEMS = (2000000000,352,2000000000)")), -1,
       "The swath of 2000000000 samples x 2000000000 lines at X_OFFSET 1, Z_OFFSET 1 lies outside the 64 x "
       "64 frame"},
      {"negative size", cube_bytes(label_with("CORE_ITEMS = (-1,352,1)")), -1,
       "The swath of -1 samples x 1 lines at X_OFFSET 1, Z_OFFSET 1 lies outside the 64 x 64 frame"},
      {"offset 0 from 1", cube_bytes(label_with("X_OFFSET = 0")), -1,
       "The swath of 1 samples x 1 lines at X_OFFSET 0, Z_OFFSET 1 lies outside the 64 x 64 frame"},
      {"negative offset", cube_bytes(label_with("Z_OFFSET = -7")), -1,
       "The swath of 1 samples x 1 lines at X_OFFSET 1, Z_OFFSET -7 lies outside the 64 x 64 frame"},
      {"last sample", cube_bytes(label_with("X_OFFSET = 64")), 0, ""},
      {"pushed out", cube_bytes(label_with("X_OFFSET = 65")), -1,
       "The swath of 1 samples x 1 lines at X_OFFSET 65, Z_OFFSET 1 lies outside the 64 x 64 frame"},
      {"96 bands", cube_bytes(label_with("CORE_ITEMS = (1,96,1)")), -1, "CORE_ITEMS gives 96 bands, not 352"},
      {"256 bands", cube_bytes(label_with("CORE_ITEMS = (1,256,1)")), -1,
       "CORE_ITEMS gives 256 bands, not 352"},
      {"353 bands", cube_bytes(label_with("CORE_ITEMS = (1,353,1)")), -1,
       "CORE_ITEMS gives 353 bands, not 352"},
      {"negative suffix", cube_bytes(label_with("SUFFIX_ITEMS = (-1,0,0)")), -1,
       "SUFFIX_ITEMS holds a negative count"},
      {"huge sample suffix", cube_bytes(label_with("SUFFIX_ITEMS = (2000000000,0,0)")), 0,
       "ends inside its core"},
      {"huge band suffix",
       cube_bytes({"^QUBE = 2", "CORE_ITEMS = (1,352,2)", "SUFFIX_ITEMS = (1,2000000000,0)",
                   "EXPOSURE_DURATION = (160,320)", "SAMPLING_MODE_ID = (\"NORMAL\",\"NORMAL\")", "END"},
                  2 * 352 * 6),
       0, "ends inside its core"},
      {"cut inside a sample", whole.substr(0, 512 + 6 * 200 + 1), 0, "ends inside its core"},
      {"cut inside a sample suffix", whole.substr(0, 512 + 6 * 200 + 4), 0, "ends inside its core"},
      {"cut inside a band-suffix area", two_lines.substr(0, 512 + 352 * 6 + 5), 0, "ends inside its core"},
      {"cut inside the last band-suffix area", two_lines.substr(0, two_lines.size() - 5), 0, ""},
      {"line of 600 characters", cube_bytes([] {
         std::vector<std::string> lines = VALID_LABEL;
         // The comment line takes 608 bytes with its line end, which pushes the other keywords and
         // END past the first record. The label must therefore be read beyond byte 512, while the
         // core is still taken from there and the file is long enough to fill it.
         lines.insert(lines.begin(), "/* " + std::string(600, 'x') + " */");
         return lines;
       }()),
       0, ""},
      {"NUL bytes in the label", cube_bytes(label_with(std::string("CORE_ITEMS = (1,352,1)\0junk = 5", 32))),
       0, ""},
  };
  test::scratch_dir dir;
  // Keeping loaded blocks lets the cases share the calibration files instead of reading them again
  // for each cube.
  calib_source calib(test::sample_calib_dir().string(), true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string cube = dir / "cube.qub";
    test::write_text(cube, c.bytes);
    const conversion result = convert_file(cube, calib);
    EXPECT_EQ(result.status, c.status);
    // Either the full set of 352 images or none, so a half-written set fails in both directions.
    EXPECT_EQ(result.images, c.status == 0 ? 352u : 0u);
    // An empty line means no message at all. Otherwise the status picks the wording: 0 goes with a
    // warning, -1 with an error.
    const std::string expected = *c.line == '\0' ? std::string()
                                 : c.status == 0
                                     ? "WARNING: " + cube + " " + c.line + "; the missing samples read as 0\n"
                                     : "ERROR reading " + cube + "! " + c.line + "\n";
    // Whole-text equality also catches a second message, including one from a calibration stage.
    EXPECT_EQ(result.text, expected);
  }
}

// Calibration files that are empty, one byte short, or full of NaN or
// infinities: messages for the unusable ones, and the images are written.
TEST(BrokenInputs, BrokenCalibrationFiles) {
  test::scratch_dir dir;
  sample_cube_options o;
  // ZERO_SUB makes the VIS dark stage run; without it the dark model would not be needed and its
  // message would not appear.
  o.background_mode_vis = "ZERO_SUB";
  o.swath_width = 8;
  o.swath_height = 8;
  ASSERT_TRUE(write_sample_cube(dir / "cube.qub", o));
  const std::string calib_dir = dir / "calib";
  fs::create_directory(calib_dir);
  // The files this cube's stages ask for, one per stage, which is why six errors are expected
  // below.
  const calib_file used[] = {calib_file::vis_lowres_dark_model,
                             calib_file::vis_flatfield,
                             calib_file::ir_flatfield,
                             calib_file::vis_perf,
                             calib_file::ir_perf,
                             calib_file::solar};
  // The explicit length is needed because the bytes begin with zeros, which would end a plain C
  // string at once. Read as little-endian they are 0x7FC00000, a quiet NaN, and below 0x7F800000,
  // positive infinity.
  const std::string nan_bytes("\x00\x00\xC0\x7F", 4);
  const std::string inf_bytes("\x00\x00\x80\x7F", 4);
  for (const char* fill : {"empty", "short", "nan", "inf"}) {
    SCOPED_TRACE(fill);
    for (const calib_file file : used) {
      const calib_file_layout& layout = layout_of(file);
      std::string bytes(static_cast<std::size_t>(layout.offset), ' ');
      // The empty and short fills start from the infinity bytes too. Their content does not
      // matter, because such a file is refused for its size.
      const std::string& value = std::string(fill) == "nan" ? nan_bytes : inf_bytes;
      for (std::size_t i = 0; i < layout.value_count(); ++i) bytes += value;
      if (std::string(fill) == "empty") bytes.clear();
      // One byte less than the layout needs is the smallest shortage that must be refused.
      if (std::string(fill) == "short") bytes.pop_back();
      test::write_text(calib_dir + "/" + layout.name, bytes);
    }
    // A new source for each fill, so that no block loaded from the previous fill's files can be
    // used.
    calib_source calib(calib_dir);
    const conversion result = convert_file(dir / "cube.qub", calib);
    // Unusable calibration is reported but does not fail the conversion: the stage is skipped and
    // the status stays 0.
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.images, 352u);
    const bool unusable = std::string(fill) == "empty" || std::string(fill) == "short";
    std::size_t errors = 0;
    // Each search resumes one character after the last hit, so every occurrence is counted once.
    for (std::size_t at = result.text.find("ERROR"); at != std::string::npos;
         at = result.text.find("ERROR", at + 1)) {
      ++errors;
    }
    EXPECT_EQ(errors, unusable ? 6u : 0u) << result.text;
    if (unusable) {
      const std::string d = calib_dir + PATH_SEPARATOR;  // the folder as a prefix
      // The six messages are searched for as one unbroken string, which also fixes their order:
      // dark current, VIS and IR flat field, VIS and IR efficiency, then solar. The dark model's
      // message has its own wording.
      EXPECT_NE(
          result.text.find("ERROR: " + d +
                           "vis_lowres_dark_model.tab could not be read! VIS dark current subtraction "
                           "not done\n"
                           "ERROR reading " +
                           d + "vis_flatfield.qub! VIS flatfielding not performed\nERROR reading " + d +
                           "ir_flatfield.qub! IR flatfielding not performed\nERROR reading " + d +
                           "vis_perf.qub! VIS quantum efficiency correction not performed\nERROR reading " +
                           d + "ir_perf.qub! IR quantum efficiency correction not performed\nERROR reading " +
                           d + "solar.qub! Solar spectrum divide not performed\n"),
          std::string::npos)
          << result.text;
    }
    if (std::string(fill) == "nan") {
      // The key must be built from the same cube path and output prefix as in convert_file, or
      // at() throws.
      const band_samples& band = result.images_by_path.at(band_file_name(dir / "cube.qub", "out/", 200));
      EXPECT_EQ(band[3 * 64 + 3], 0);
    }
  }
}

}  // namespace
}  // namespace lamina
