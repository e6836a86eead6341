// lamina-batch --viewer: each cube's viewer data beside its products, and
// the spectral viewer on its gallery page, checked in a real browser
// against the values of the cube's FITS file.
#include <fitsio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "browser_pages.h"
#include "catalogue_rows.h"
#include "cube/frame.h"
#include "cube/quality.h"
#include "products/json_value.h"
#include "products/viewer_data.h"
#include "test_support.h"

namespace lamina {
namespace {

// A FITS file's values and quality flags (swath sample fastest, then line,
// then band), as CFITSIO reads them.
struct fits_swath {
  long width = 0, height = 0;
  std::vector<float> values;
  std::vector<unsigned char> flags;
  std::vector<float> wavelengths;  // of the spectral axis (WCS-TAB)

  std::size_t at(int line, int sample, int band) const {
    return (static_cast<std::size_t>(band) * static_cast<std::size_t>(height) +
            static_cast<std::size_t>(line)) *
               static_cast<std::size_t>(width) +
           static_cast<std::size_t>(sample);
  }
  float value(int line, int sample, int band) const { return values[at(line, sample, band)]; }
  unsigned char flag(int line, int sample, int band) const { return flags[at(line, sample, band)]; }
};

fits_swath read_fits(const fs::path& path) {
  fits_swath swath;
  fitsfile* file = nullptr;
  int status = 0;
  fits_open_file(&file, path.string().c_str(), READONLY, &status);
  long axes[3] = {};
  int dimensions = 0;
  fits_get_img_dim(file, &dimensions, &status);
  fits_get_img_size(file, 3, axes, &status);
  swath.width = axes[0];
  swath.height = axes[1];
  const auto count = static_cast<LONGLONG>(axes[0] * axes[1] * axes[2]);
  swath.values.resize(static_cast<std::size_t>(count));
  swath.flags.resize(static_cast<std::size_t>(count));
  fits_read_img(file, TFLOAT, 1, count, nullptr, swath.values.data(), nullptr, &status);
  fits_movnam_hdu(file, IMAGE_HDU, const_cast<char*>("QUALITY"), 0, &status);
  fits_read_img(file, TBYTE, 1, count, nullptr, swath.flags.data(), nullptr, &status);
  swath.wavelengths.resize(FRAME_BANDS);
  fits_movnam_hdu(file, BINARY_TBL, const_cast<char*>("WCS-TAB"), 0, &status);
  fits_read_col(file, TFLOAT, 1, 1, 1, FRAME_BANDS, nullptr, swath.wavelengths.data(), nullptr, &status);
  int ignored = 0;
  fits_close_file(file, &ignored);
  EXPECT_EQ(status, 0) << path;
  EXPECT_EQ(axes[2], FRAME_BANDS);
  return swath;
}

// The readout's name of a quality flag.
std::string flag_name(unsigned char flag) {
  switch (flag) {
    case QUALITY_VALID:
      return "valid";
    case QUALITY_CLIPPED:
      return "clipped (a negative count, held as 0)";
    case QUALITY_NULL:
      return "NULL (no data taken)";
    case QUALITY_LOW_SATURATION:
      return "low saturation";
    case QUALITY_HIGH_SATURATION:
      return "high saturation";
    case QUALITY_MISSING:
      return "missing (the file was cut short)";
    default:
      return "flags " + std::to_string(flag);
  }
}

// Whether `text` is `value` as the viewer stores it: float32 bit for bit,
// "no data" for NaN.
::testing::AssertionResult same_float(const std::string& text, float value) {
  if (std::isnan(value)) {
    if (text == "no data" || text.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << text << " for no data";
  }
  char* end = nullptr;
  const float read = std::strtof(text.c_str(), &end);
  if (text.empty() || *end != '\0' || std::memcmp(&read, &value, sizeof read) != 0)
    return ::testing::AssertionFailure() << text << " is not " << std::to_string(value);
  return ::testing::AssertionSuccess();
}

// Whether `text` (at most 3 significant digits) is `value` rounded to
// float16 and then to 3 digits.
::testing::AssertionResult within_float16(const std::string& text, float value) {
  if (std::isnan(value))
    return text == "no data" ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << text;
  const std::regex three_digits("-?(0\\.0*)?[1-9](\\.?[0-9]){0,2}(e[-+][0-9]+)?|-?0(\\.0+)?");
  if (!std::regex_match(text, three_digits))
    return ::testing::AssertionFailure() << text << " holds more digits";
  const double shown = std::strtod(text.c_str(), nullptr);
  const double digit = shown == 0 ? 0 : std::pow(10.0, std::floor(std::log10(std::fabs(shown))) - 2);
  const double bound = std::fabs(value) * 4.9e-4 + 0.5 * digit * 1.0001 + 6e-8;
  if (std::fabs(shown - value) <= bound) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << text << " is not " << value << " within float16 rounding";
}

// Whether the 7 significant digits of `text` are those of `value`.
::testing::AssertionResult seven_digits(const std::string& text, double value) {
  const double shown = std::strtod(text.c_str(), nullptr);
  const double digit = value == 0 ? 1e-30 : std::pow(10.0, std::floor(std::log10(std::fabs(value))) - 6);
  if (std::fabs(shown - value) <= 0.5 * digit * 1.0001) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << text << " is not " << value << " to 7 digits";
}

std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, by)) parts.push_back(part);
  if (!text.empty() && text.back() == by) parts.emplace_back();
  return parts;
}

// The viewer's check: for each case, on cube N's page, at band BAND, the
// readout over each position (real mouse moves over the image) and the
// spectrum there, two pins and a dragged rectangle, the CSV, the pixels
// of positions, the slider's label; then the resources the page loaded.
const char* const VIEWER_CHECK = R"(
const hovering = (place, line, sample, type) => {
  const marks = place.querySelector('.viewer-marks');
  const box = marks.getBoundingClientRect();
  const width = place.querySelector('.viewer-band').width, height = place.querySelector('.viewer-band').height;
  const event = new MouseEvent(type || 'mousemove', {bubbles: true, button: 0,
      clientX: box.left + (sample + 0.5) * box.width / width, clientY: box.top + (line + 0.5) * box.height / height});
  marks.dispatchEvent(event);
};
window.addEventListener('load', async () => {
  const lines = [];
  for (const c of CASES) {
    location.hash = String(c.n);
    await until(() => document.body.dataset.shown === String(c.n));
    const place = document.querySelector('section.viewer');
    await until(() => place.dataset.viewer);
    lines.push('STATE ' + c.n + ' ' + place.dataset.viewer);
    if (place.dataset.viewer !== 'shown') continue;
    const rounding = place.querySelector('.viewer-rounding');
    lines.push('ROUNDING ' + c.n + ' ' + encodeURIComponent(rounding ? rounding.textContent : '-'));
    const slider = place.querySelector('.band-slider');
    slider.value = c.band;
    slider.dispatchEvent(new Event('input'));
    lines.push('BAND ' + c.n + ' ' + encodeURIComponent(place.querySelector('.band-label').textContent));
    for (const [line, sample] of c.hovers) {
      hovering(place, line, sample);
      const readout = place.querySelector('.viewer-readout');
      lines.push('HOVER ' + c.n + ' ' + line + ' ' + sample + ' ' +
                 ['.where', '.value', '.flag'].map(part => encodeURIComponent(readout.querySelector(part).textContent)).join(' '));
      lines.push('SPECTRUM ' + c.n + ' ' + line + ' ' + sample + ' ' + place.viewer.spectrum().map(encodeURIComponent).join(' '));
    }
    // The arrow keys move the cursor from the last position.
    place.querySelector('.viewer-image').dispatchEvent(new KeyboardEvent('keydown', {key: 'ArrowRight', bubbles: true}));
    lines.push('KEY ' + c.n + ' ' + encodeURIComponent(place.querySelector('.viewer-readout .where').textContent));
    for (const [line, sample] of c.pins) {
      hovering(place, line, sample, 'mousedown');
      hovering(place, line, sample, 'mouseup');
    }
    const [l0, s0, l1, s1] = c.region;
    hovering(place, l0, s0, 'mousedown');
    hovering(place, l1, s1, 'mousemove');
    hovering(place, l1, s1, 'mouseup');
    lines.push('PINS ' + c.n + ' ' + [...place.querySelectorAll('.viewer-pins .pin-text')].map(pin => encodeURIComponent(pin.textContent)).join(' '));
    lines.push('CSV ' + c.n + ' ' + encodeURIComponent(place.viewer.csv()));
    const band_image = place.querySelector('.viewer-band');
    const pixels = band_image.getContext('2d').getImageData(0, 0, band_image.width, band_image.height).data;
    for (const [line, sample] of c.pixels) {
      const at = 4 * (line * band_image.width + sample);
      lines.push('PIXEL ' + c.n + ' ' + line + ' ' + sample + ' ' + Array.from(pixels.slice(at, at + 3)).join(','));
    }
    // A step of the band by key, then the colour view of the composite's
    // bands, a stretch by hand and another colour map.
    const image = place.querySelector('.viewer-image');
    image.dispatchEvent(new KeyboardEvent('keydown', {key: ']', bubbles: true}));
    lines.push('STEP ' + c.n + ' ' + encodeURIComponent(place.querySelector('.band-label').textContent));
    const choose = (select, value) => { select.value = value; select.dispatchEvent(new Event('change')); };
    const selects = place.querySelectorAll('.viewer-controls select');
    choose(selects[0], 'rgb');
    const pixel = () => { const [line, sample] = c.pixels[0]; const canvas = place.querySelector('.viewer-band');
      return Array.from(canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data.slice(4 * (line * canvas.width + sample), 4 * (line * canvas.width + sample) + 3)).join(','); };
    lines.push('RGB ' + c.n + ' ' + encodeURIComponent(place.querySelector('.rgb-label').textContent) + ' ' + pixel());
    choose(selects[0], 'band');
    choose(selects[1], 'hand');
    const low = place.querySelector('.stretch-low'), high = place.querySelector('.stretch-high');
    low.value = '-1'; high.value = '2.5';
    high.dispatchEvent(new Event('change'));
    choose(selects[2], 'viridis');
    lines.push('STRETCH ' + c.n + ' ' + place.querySelector('.scale-low').textContent + ' ' + place.querySelector('.scale-high').textContent + ' ' + pixel());
    // A pin removed leaves the others.
    place.querySelector('.viewer-pins .remove').click();
    lines.push('AFTER-REMOVE ' + c.n + ' ' + place.querySelectorAll('.viewer-pins .pin').length);
    lines.push('TITLE ' + c.n + ' ' + encodeURIComponent(document.title) + ' ' + document.querySelectorAll('#cube b, #cube img[src=x]').length +
               ' ' + (document.getElementById('cube').textContent.includes(HOSTILE) ? 'shown' : 'absent'));
  }
  lines.push('RESOURCES ' + performance.getEntriesByType('resource').filter(entry => !entry.name.startsWith('file:')).map(entry => entry.name).join(' '));
  report(lines);
});
)";

// A case of the check: a cube, a band, positions (swath line, sample from 0).
struct check_case {
  int n;
  int band;
  std::vector<std::pair<int, int>> hovers, pins, pixels;
  std::array<int, 4> region;  // first line, sample, last line, sample
};

// The name a hostile label gives its target: markup and script, which the
// page must show as text.
constexpr const char* HOSTILE_TARGET = "<b>T</b><img src=x onerror=document.title='owned'>";

std::string viewer_check(const std::vector<check_case>& cases) {
  std::string list = "const CASES = [";
  const auto pairs = [](const std::vector<std::pair<int, int>>& positions) {
    std::string out = "[";
    for (const auto& [line, sample] : positions)
      out += "[" + std::to_string(line) + "," + std::to_string(sample) + "],";
    return out + "]";
  };
  for (const check_case& c : cases) {
    list += "{n:" + std::to_string(c.n) + ",band:" + std::to_string(c.band) + ",hovers:" + pairs(c.hovers) +
            ",pins:" + pairs(c.pins) + ",pixels:" + pairs(c.pixels) + ",region:[" +
            std::to_string(c.region[0]) + "," + std::to_string(c.region[1]) + "," +
            std::to_string(c.region[2]) + "," + std::to_string(c.region[3]) + "]},";
  }
  return std::string(WAIT) + list + "];\nconst HOSTILE = \"" + HOSTILE_TARGET + "\";\n" + VIEWER_CHECK;
}

// A check of cube N's page: once its viewer has said how it is (shown,
// damaged, missing), the lines STATE and TEXT (its section's), and any that
// `then` adds to `lines` (`place`: the viewer's section).
std::string viewer_page_check(int n, const std::string& then = "") {
  const std::string hash = "'" + std::to_string(n) + "'";
  return std::string(WAIT) + "window.addEventListener('load', async () => {\n  location.hash = " + hash +
         ";\n  await until(() => document.body.dataset.shown === " + hash + R"();
  const place = document.querySelector('section.viewer');
  await until(() => place.dataset.viewer);
  const lines = ['STATE ' + place.dataset.viewer, 'TEXT ' + encodeURIComponent(place.textContent)];
)" + then +
         "  report(lines);\n});\n";
}

class Viewer : public ::testing::Test {
 protected:
  // Three cubes, in list order: a full frame with NULL positions and a
  // saturated one (sample 10, line 20 of the swath); a 16 x 4 swath at
  // frame sample 26, line 31 named by a hostile target; the VIS channel off.
  void SetUp() override {
    sample_cube_options full;
    full.null_fraction = 0.05;
    full.saturated = swath_position{10, 20};
    sample_cube_options narrow;
    narrow.swath_width = 16;
    narrow.swath_height = 4;
    narrow.x_offset = 26;
    narrow.z_offset = 31;
    narrow.identity.emplace();
    narrow.identity->target_name = HOSTILE_TARGET;
    sample_cube_options vis_off;
    vis_off.vis_off = true;
    fs::create_directories(dir_.path() / "cubes");
    ASSERT_TRUE(write_sample_cube(dir_ / "cubes/full.qub", full));
    ASSERT_TRUE(write_sample_cube(dir_ / "cubes/narrow.qub", narrow));
    ASSERT_TRUE(write_sample_cube(dir_ / "cubes/visoff.qub", vis_off));
    const test::program_result run =
        dir_.run("lamina-batch", "-q --fits --preview --viewer --subdirs -o out --gallery gallery cubes");
    ASSERT_EQ(run.status, 0) << run.errors;
  }

  fits_swath fits_of(const std::string& stem) const {
    return read_fits(dir_.path() / "out" / stem / (stem + ".fits"));
  }

  test::program_dir dir_;
};

// Is --viewer refused without --gallery, or with a word other than
// compact; does a gallery written again without --viewer leave out the
// viewer's script and links, and one from the records bring them back?
TEST_F(Viewer, AskedForWithTheGalleryOnly) {
  const struct {
    const char* arguments;
    const char* error;
  } refused[] = {
      {"--viewer cubes", "lamina-batch: --viewer needs --gallery DIR\n"},
      {"--viewer=compact -o elsewhere cubes", "lamina-batch: --viewer needs --gallery DIR\n"},
      {"--viewer=small --gallery g cubes",
       "lamina-batch: --viewer takes no word, or compact (--viewer=compact), not small\n"},
  };
  for (const auto& c : refused) {
    const test::program_result result = dir_.run("lamina-batch", c.arguments);
    EXPECT_EQ(result.status, 2) << c.arguments;
    EXPECT_EQ(result.errors, c.error) << c.arguments;
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "elsewhere"));

  const fs::path gallery = dir_.path() / "gallery";
  const auto marker_lists_viewer = [&] {
    return test::read_text(gallery / ".lamina-gallery").find("\nviewer.js\n") != std::string::npos;
  };
  const auto details = [&] { return test::read_text(gallery / "details/0000.js"); };
  EXPECT_TRUE(fs::exists(gallery / "viewer.js"));
  EXPECT_TRUE(marker_lists_viewer());
  EXPECT_NE(details().find("\"viewer\":\"../out/full/full%20-%20viewer.js\""), std::string::npos);
  const test::program_result without = dir_.run("lamina-batch", "--from-records --gallery gallery out");
  ASSERT_EQ(without.status, 0) << without.errors;
  EXPECT_FALSE(fs::exists(gallery / "viewer.js"));
  EXPECT_FALSE(marker_lists_viewer());
  EXPECT_EQ(details().find("\"viewer\":\"../"), std::string::npos);
  EXPECT_EQ(details().find("\"key\":\"viewer\""), std::string::npos);
  EXPECT_EQ(details().find(",\"viewer\":true,\n\"products\""), std::string::npos);
  const test::program_result with = dir_.run("lamina-batch", "--from-records --viewer --gallery gallery out");
  ASSERT_EQ(with.status, 0) << with.errors;
  EXPECT_TRUE(fs::exists(gallery / "viewer.js"));
  EXPECT_TRUE(marker_lists_viewer());
  EXPECT_NE(details().find("\"viewer\":\"../out/narrow/narrow%20-%20viewer.js\""), std::string::npos);
  EXPECT_NE(details().find(",\"viewer\":true,\n\"products\""), std::string::npos);
}

// Does the catalogue keep each cube's viewer data, a gallery of the
// catalogue show them with --viewer, and --skip-existing skip a cube only
// when its viewer data were made the same way?
TEST_F(Viewer, CataloguedAndSkippedAsAProduct) {
  ASSERT_EQ(dir_.run("lamina-batch", "--from-records --catalog cat.db out").status, 0);
  EXPECT_EQ(
      test::rows((dir_.path() / "cat.db").string(), "SELECT viewer_path FROM cubes ORDER BY cube_name"),
      (std::vector<std::string>{test::native((dir_.path() / "out/full/full - viewer.js").string()),
                                test::native((dir_.path() / "out/narrow/narrow - viewer.js").string()),
                                test::native((dir_.path() / "out/visoff/visoff - viewer.js").string())}));
  const test::program_result gallery =
      dir_.run("lamina-batch", "--catalog cat.db --viewer --gallery from-catalogue");
  ASSERT_EQ(gallery.status, 0) << gallery.errors;
  EXPECT_TRUE(fs::exists(dir_.path() / "from-catalogue/viewer.js"));
  EXPECT_NE(test::read_text(dir_ / "from-catalogue/details/0000.js")
                .find("\"viewer\":\"../out/visoff/visoff%20-%20viewer.js\""),
            std::string::npos);

  const std::string run = "-q --fits --preview --skip-existing --subdirs -o out --gallery gallery ";
  const test::program_result same = dir_.run("lamina-batch", run + "--viewer cubes");
  EXPECT_EQ(test::batch_summary(same), "Converted 0 (0 with problems), skipped 3, failed 0") << same.output;
  const test::program_result compact = dir_.run("lamina-batch", run + "--viewer=compact cubes");
  EXPECT_EQ(test::batch_summary(compact), "Converted 3 (0 with problems), skipped 0, failed 0")
      << compact.output;
  EXPECT_NE(test::read_text(dir_ / "out/full/full - viewer.js").find("\"encoding\":\"float16\""),
            std::string::npos);
  const test::program_result without = dir_.run("lamina-batch", run + "cubes");
  EXPECT_EQ(test::batch_summary(without), "Converted 3 (0 with problems), skipped 0, failed 0")
      << without.output;
  EXPECT_FALSE(fs::exists(dir_.path() / "out/full/full - viewer.js"));
}

// The page runs the viewer data as a script: does a record (and so its
// catalogue row) that names any file but its cube's own viewer data get no
// viewer, while the other cubes keep theirs?
TEST_F(Viewer, DataOnlyFromTheCubesOwnPlace) {
  const fs::path record = dir_.path() / "out/narrow.json";
  const std::string whole = test::read_text(record);
  // As the record writes it: the platform's separator, in JSON.
  const std::string own = json_value(test::native("narrow/narrow - viewer.js")).dump();
  ASSERT_NE(whole.find(own), std::string::npos);
  const auto viewer_links = [&](const fs::path& details) {
    std::size_t count = 0;
    const std::string text = test::read_text(details);
    for (std::size_t at = text.find("\"viewer\":\""); at != std::string::npos;
         at = text.find("\"viewer\":\"", at + 1))
      ++count;
    return count;
  };
  for (const char* named : {"../narrow - viewer.js", "narrow/../../narrow - viewer.js",
                            "/tmp/narrow - viewer.js", "full/full - viewer.js", "narrow/narrow - RGB.png"}) {
    SCOPED_TRACE(named);
    std::string edited = whole;
    edited.replace(edited.find(own), own.size(), "\"" + std::string(named) + "\"");
    test::write_text(record.string(), edited);
    fs::remove(dir_.path() / "cat.db");
    ASSERT_EQ(
        dir_.run("lamina-batch", "--from-records --catalog cat.db --viewer --gallery gallery out").status, 0);
    EXPECT_EQ(viewer_links(dir_.path() / "gallery/details/0000.js"), 2u);
    ASSERT_EQ(dir_.run("lamina-batch", "--catalog cat.db --viewer --gallery from-catalogue").status, 0);
    EXPECT_EQ(viewer_links(dir_.path() / "from-catalogue/details/0000.js"), 2u);
  }
  test::write_text(record.string(), whole);
  ASSERT_EQ(dir_.run("lamina-batch", "--from-records --viewer --gallery gallery out").status, 0);
  EXPECT_EQ(viewer_links(dir_.path() / "gallery/details/0000.js"), 3u);
}

// The data file: the declared shape and lengths, the values float32 as the
// FITS file holds them; float16 rounding to nearest even.
TEST_F(Viewer, DataHoldTheFitsValues) {
  const std::string text = test::read_text(dir_ / "out/narrow/narrow - viewer.js");
  for (const char* part : {"lamina_viewer({\"layout\":1,\"encoding\":\"float32\",\"width\":16,\"height\":4,"
                           "\"sample\":26,\"line\":31,\"bands\":352,",
                           "\"values_bytes\":90112,", "\"quality_bytes\":22528,"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(text.find('<'), std::string::npos);  // no text of the label
  const struct {
    float value;
    std::uint16_t half;
  } halves[] = {{0.0f, 0x0000},
                {-0.0f, 0x8000},
                {1.0f, 0x3C00},
                {65504.0f, 0x7BFF},
                {65520.0f, 0x7C00},
                {1.0f + 0x1p-11f, 0x3C00},  // a tie: to even
                {1.0f + 0x3p-11f, 0x3C02},
                {0x1p-24f, 0x0001},
                {0x1p-25f, 0x0000},  // a tie below the least
                {0x1.8p-24f, 0x0002},
                {-2.5f, 0xC100},
                {std::nanf(""), 0x7E00}};
  for (const auto& c : halves) EXPECT_EQ(float16_of(c.value), c.half) << c.value;
}

// In chromium: does the readout under the mouse give each position's
// frame line and sample, its FITS value bit for bit and its flag; the
// spectrum the FITS values along the bands; two pins and a rectangle the
// values and the mean and standard deviation of numpy (in double) in the
// CSV; band 200's wavelength on the slider; no-data in magenta; and does
// the page load nothing from the network and keep the hostile name text?
TEST_F(Viewer, ReadsTheFitsValuesInABrowser) {
  if (browser_missing()) GTEST_SKIP() << "chromium is not installed (or this is Windows)";
  const fits_swath full = fits_of("full"), narrow = fits_of("narrow"), vis_off = fits_of("visoff");
  // A NULL position of the full frame, found in its FITS file.
  std::pair<int, int> null_position{-1, -1};
  for (int line = 0; line < 64 && null_position.first < 0; ++line) {
    for (int sample = 0; sample < 64; ++sample) {
      if (full.flag(line, sample, 200) == QUALITY_NULL) {
        null_position = {line, sample};
        break;
      }
    }
  }
  ASSERT_GE(null_position.first, 0);
  const std::vector<check_case> cases = {
      {0,
       200,
       {{0, 0}, {20, 10}, null_position, {63, 63}, {31, 40}},
       {{5, 6}, {40, 41}},
       {null_position, {20, 10}, {31, 40}},
       {2, 3, 9, 12}},
      {1, 200, {{0, 0}, {3, 15}, {2, 7}}, {{1, 1}, {3, 14}}, {{0, 0}}, {0, 2, 3, 9}},
      {2, 10, {{5, 5}, {60, 2}}, {{5, 5}, {6, 6}}, {{5, 5}}, {1, 1, 4, 4}},
  };
  const fits_swath* swaths[] = {&full, &narrow, &vis_off};
  const int first_sample[] = {1, 26, 1}, first_line[] = {1, 31, 1};

  const fs::path gallery = dir_.path() / "gallery";
  inject(gallery / "detail.html", "check-viewer.html", viewer_check(cases));
  const browsed seen = browse(gallery / "check-viewer.html", dir_.path() / "browser");
  EXPECT_TRUE(seen.console.empty()) << seen.console.front();
  EXPECT_EQ(lines_of(seen.check, "STATE"), (std::vector<std::string>{"0 shown", "1 shown", "2 shown"}));
  EXPECT_EQ(lines_of(seen.check, "RESOURCES"), std::vector<std::string>{""});

  const auto of_cube = [&](const char* word, int n) {
    std::vector<std::vector<std::string>> found;
    for (const std::string& line : lines_of(seen.check, word)) {
      std::vector<std::string> parts = split(line, ' ');
      if (!parts.empty() && parts[0] == std::to_string(n)) found.emplace_back(parts.begin() + 1, parts.end());
    }
    return found;
  };
  for (const check_case& c : cases) {
    SCOPED_TRACE("cube " + std::to_string(c.n));
    const fits_swath& fits = *swaths[c.n];
    const auto frame_where = [&](int line, int sample) {
      return "frame line " + std::to_string(first_line[c.n] + line) + ", sample " +
             std::to_string(first_sample[c.n] + sample);
    };
    char band_text[64];
    std::snprintf(band_text, sizeof band_text, "band %d \xC2\xB7 %.5f \xC2\xB5m", c.band,
                  static_cast<double>(fits.wavelengths[static_cast<std::size_t>(c.band)]));
    ASSERT_EQ(of_cube("BAND", c.n).size(), 1u) << seen.check;
    EXPECT_EQ(decoded(of_cube("BAND", c.n)[0][0]), band_text);
    EXPECT_EQ(of_cube("ROUNDING", c.n).at(0).at(0), "-");

    const auto hovers = of_cube("HOVER", c.n), spectra = of_cube("SPECTRUM", c.n);
    ASSERT_EQ(hovers.size(), c.hovers.size());
    ASSERT_EQ(spectra.size(), c.hovers.size());
    for (std::size_t h = 0; h < c.hovers.size(); ++h) {
      const auto [line, sample] = c.hovers[h];
      SCOPED_TRACE("line " + std::to_string(line) + ", sample " + std::to_string(sample));
      ASSERT_EQ(hovers[h].size(), 5u);
      EXPECT_EQ(decoded(hovers[h][2]), frame_where(line, sample));
      EXPECT_TRUE(same_float(decoded(hovers[h][3]), fits.value(line, sample, c.band)));
      EXPECT_EQ(decoded(hovers[h][4]), flag_name(fits.flag(line, sample, c.band)));
      ASSERT_EQ(spectra[h].size(), 2u + FRAME_BANDS);
      for (int band = 0; band < FRAME_BANDS; ++band) {
        EXPECT_TRUE(same_float(decoded(spectra[h][2 + static_cast<std::size_t>(band)]),
                               fits.value(line, sample, band)))
            << "band " << band;
      }
    }
    const auto last = c.hovers.back();
    EXPECT_EQ(decoded(of_cube("KEY", c.n).at(0).at(0)),
              frame_where(last.first, std::min<int>(static_cast<int>(fits.width) - 1, last.second + 1)));

    // The pins, then the rectangle's mean and std over its positions with data.
    const auto pins = of_cube("PINS", c.n);
    ASSERT_EQ(pins.size(), 1u);
    EXPECT_EQ(pins[0].size(), 3u);
    const std::vector<std::string> rows = split(decoded(of_cube("CSV", c.n).at(0).at(0)), '\n');
    ASSERT_EQ(rows.size(), 2u + FRAME_BANDS) << "a header, 352 rows, the end";
    const auto [l0, s0, l1, s1] = c.region;
    const std::string region =
        "lines " + std::to_string(first_line[c.n] + l0) + "-" + std::to_string(first_line[c.n] + l1) +
        " samples " + std::to_string(first_sample[c.n] + s0) + "-" + std::to_string(first_sample[c.n] + s1);
    std::string header = "wavelength,band";
    for (const auto& [line, sample] : c.pins)
      header += ",line " + std::to_string(first_line[c.n] + line) + " sample " +
                std::to_string(first_sample[c.n] + sample);
    EXPECT_EQ(rows[0], header + "," + region + " mean," + region + " std\r");
    for (int band = 0; band < FRAME_BANDS; ++band) {
      std::string row = rows[1 + static_cast<std::size_t>(band)];
      ASSERT_FALSE(row.empty());
      row.pop_back();  // the \r
      const std::vector<std::string> cells = split(row, ',');
      ASSERT_EQ(cells.size(), 6u) << row;
      char wavelength[32];
      std::snprintf(wavelength, sizeof wavelength, "%.5f",
                    static_cast<double>(fits.wavelengths[static_cast<std::size_t>(band)]));
      EXPECT_EQ(cells[0], wavelength);
      EXPECT_EQ(cells[1], std::to_string(band));
      for (std::size_t p = 0; p < 2; ++p)
        EXPECT_TRUE(same_float(cells[2 + p], fits.value(c.pins[p].first, c.pins[p].second, band))) << band;
      double sum = 0;
      std::size_t n = 0;
      for (int l = l0; l <= l1; ++l) {
        for (int s = s0; s <= s1; ++s) {
          const float v = fits.value(l, s, band);
          if (std::isfinite(v)) {
            sum += v;
            ++n;
          }
        }
      }
      if (n == 0) {
        EXPECT_EQ(cells[4] + cells[5], "") << band;
        continue;
      }
      const double mean = sum / static_cast<double>(n);
      double squares = 0;
      for (int l = l0; l <= l1; ++l) {
        for (int s = s0; s <= s1; ++s) {
          const float v = fits.value(l, s, band);
          if (std::isfinite(v)) squares += (v - mean) * (v - mean);
        }
      }
      EXPECT_TRUE(seven_digits(cells[4], mean)) << band;
      EXPECT_TRUE(seven_digits(cells[5], std::sqrt(squares / static_cast<double>(n)))) << band;
    }
    EXPECT_EQ(of_cube("AFTER-REMOVE", c.n).at(0).at(0), "2");

    // No-data in magenta, data in any other colour.
    const auto pixels = of_cube("PIXEL", c.n);
    ASSERT_EQ(pixels.size(), c.pixels.size());
    for (std::size_t p = 0; p < c.pixels.size(); ++p) {
      const bool no_data = std::isnan(fits.value(c.pixels[p].first, c.pixels[p].second, c.band));
      EXPECT_EQ(pixels[p].at(2) == "255,0,255", no_data) << pixels[p].at(2);
    }
    char next_band[64];
    std::snprintf(next_band, sizeof next_band, "band %d \xC2\xB7 %.5f \xC2\xB5m", c.band + 1,
                  static_cast<double>(fits.wavelengths[static_cast<std::size_t>(c.band + 1)]));
    EXPECT_EQ(decoded(of_cube("STEP", c.n).at(0).at(0)), next_band);
    // The composite's bands in colour, a position lacking any of them in magenta.
    const json_value record = json_value::parse(test::read_text(dir_.path() / "out" /
                                                                (std::string(c.n == 0   ? "full"
                                                                             : c.n == 1 ? "narrow"
                                                                                        : "visoff") +
                                                                 ".json")),
                                                16)
                                  .value_or(json_value());
    std::string composite_bands = "bands ";
    for (const json_value& band : record["composite"]["bands"].items())
      composite_bands += (composite_bands.size() > 6 ? ", " : "") + std::to_string(band.integer());
    const auto rgb = of_cube("RGB", c.n).at(0);
    EXPECT_EQ(decoded(rgb.at(0)), composite_bands);
    bool lacking = false;
    for (const json_value& band : record["composite"]["bands"].items())
      lacking = lacking || std::isnan(fits.value(c.pixels[0].first, c.pixels[0].second,
                                                 static_cast<int>(band.integer())));
    EXPECT_EQ(rgb.at(1) == "255,0,255", lacking) << rgb.at(1);
    const auto stretch = of_cube("STRETCH", c.n).at(0);
    EXPECT_EQ(stretch.at(0) + " " + stretch.at(1), "-1 2.5");
    // The hostile target's markup stays text.
    EXPECT_EQ(of_cube("TITLE", c.n).at(0).at(1), "0");
    EXPECT_EQ(decoded(of_cube("TITLE", c.n).at(0).at(0)).find("owned"), std::string::npos);
    EXPECT_EQ(of_cube("TITLE", c.n).at(0).at(2), c.n == 1 ? "shown" : "absent");
  }
  // The cases hold what they are for: the saturated position and a NULL one.
  EXPECT_EQ(full.flag(20, 10, 200), QUALITY_HIGH_SATURATION);
  EXPECT_TRUE(std::isnan(vis_off.value(5, 5, 10)));
}

// A data file cut short, or edited, shows the damage instead of values.
TEST_F(Viewer, DamagedDataSayTheyAre) {
  if (browser_missing()) GTEST_SKIP() << "chromium is not installed (or this is Windows)";
  const fs::path data = dir_.path() / "out/narrow/narrow - viewer.js";
  const std::string whole = test::read_text(data);
  const std::size_t values = whole.find("\"values\":\"") + 10;
  std::string wrong_shape = whole, wrong_byte = whole;
  wrong_shape.replace(wrong_shape.find("\"width\":16"), 10, "\"width\":15");
  wrong_byte[values + 400] = wrong_byte[values + 400] == 'A' ? 'B' : 'A';
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"cut", whole.substr(0, whole.size() / 2)},
      {"cut at a quarter of its values", whole.substr(0, values + (whole.size() - values) / 4) + "\"});\n"},
      {"its shape edited", wrong_shape},
      {"a byte of its values edited", wrong_byte},
      {"no call", "var lamina = 1;\n"}};
  const fs::path gallery = dir_.path() / "gallery";
  inject(gallery / "detail.html", "check-damage.html", viewer_page_check(1));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::write_text(data.string(), c.text);
    const browsed seen = browse(gallery / "check-damage.html", dir_.path() / "browser");
    EXPECT_EQ(lines_of(seen.check, "STATE"), std::vector<std::string>{"damaged"});
    EXPECT_NE(decoded(lines_of(seen.check, "TEXT").at(0)).find("The data of this cube is damaged"),
              std::string::npos);
  }
}

// Is the spectrum broken at each band without a value: each run of bands
// with values a line from its first band on (a lone one a dot), nothing
// drawn across a band of no data or from VIS to IR? Viewer data made here
// in narrow's place, with bands of no data at its first position.
TEST_F(Viewer, SpectrumBreaksWhereThereIsNoData) {
  if (browser_missing()) GTEST_SKIP() << "chromium is not installed (or this is Windows)";
  cube_label label;
  label.swath_width = 16;
  label.swath_height = 4;
  label.x_offset = 25;
  label.z_offset = 30;
  const std::vector<int> no_data = {0, 10, 20, 21, 22, 94, 99, 101, 200, 351};
  spectral_frame frame;
  for (int band = 0; band < FRAME_BANDS; ++band) {
    const bool missing = std::find(no_data.begin(), no_data.end(), band) != no_data.end();
    frame.at(25, 30, band) = missing ? std::nanf("") : 1.0f + 0.01f * static_cast<float>(band % 7);
  }
  const std::string data = encode_viewer_data(band_planes(frame, label), label, swath_quality(16, 4),
                                              {1, 2, 3}, viewer_encoding::float32);
  ASSERT_FALSE(data.empty());
  test::write_text((dir_.path() / "out/narrow/narrow - viewer.js").string(), data);
  // What is drawn in black (the spectrum under the cursor): a run of n
  // bands in a channel is a moveTo and n - 1 lineTo, a lone band a dot.
  std::string expected;
  for (const auto& [first, end] : {std::pair<int, int>{0, 96}, std::pair<int, int>{96, FRAME_BANDS}}) {
    for (int band = first; band < end;) {
      int run_end = band;
      while (run_end < end && std::find(no_data.begin(), no_data.end(), run_end) == no_data.end()) ++run_end;
      if (run_end == band + 1) expected += " fillRect";
      if (run_end > band) expected += " moveTo";
      for (int b = band + 1; b < run_end; ++b) expected += " lineTo";
      band = std::max(run_end, band + 1);
    }
  }
  const fs::path gallery = dir_.path() / "gallery";
  inject(gallery / "detail.html", "check-breaks.html", viewer_page_check(1, R"(
  const pen = place.querySelector('.viewer-spectrum').getContext('2d');
  const drawn = [];
  for (const [name, style] of [['moveTo', 'strokeStyle'], ['lineTo', 'strokeStyle'], ['fillRect', 'fillStyle']]) {
    const draw = pen[name].bind(pen);
    pen[name] = (...at) => { if (pen[style] === '#000000') drawn.push(name); return draw(...at); };
  }
  place.viewer.hover(0, 0);
  lines.push('DRAWN' + drawn.map(name => ' ' + name).join(''));
)"));
  const browsed seen = browse(gallery / "check-breaks.html", dir_.path() / "browser");
  EXPECT_EQ(lines_of(seen.check, "STATE"), std::vector<std::string>{"shown"});
  EXPECT_EQ(lines_of(seen.check, "DRAWN"), std::vector<std::string>{expected.substr(1)});
}

// Viewer data gone from a cube whose name is no UTF-8: the page says where
// it looked, the byte that is no UTF-8 as U+FFFD.
TEST_F(Viewer, MissingDataSayWhereTheyWereLookedFor) {
  if (browser_missing()) GTEST_SKIP() << "chromium is not installed (or this is Windows)";
  fs::create_directories(dir_.path() / "latin");
  fs::copy_file(dir_.path() / "cubes/narrow.qub", dir_.path() / "latin/caf\xE9.qub");
  ASSERT_EQ(dir_.run("lamina-batch", "-q --viewer -o latin-out --gallery latin-gallery latin").status, 0);
  ASSERT_TRUE(fs::remove(dir_.path() / "latin-out/caf\xE9 - viewer.js"));
  const fs::path gallery = dir_.path() / "latin-gallery";
  inject(gallery / "detail.html", "check-missing.html", viewer_page_check(0));
  const browsed seen = browse(gallery / "check-missing.html", dir_.path() / "browser");
  EXPECT_EQ(lines_of(seen.check, "STATE"), std::vector<std::string>{"missing"});
  EXPECT_NE(decoded(lines_of(seen.check, "TEXT").at(0))
                .find("The viewer's data cannot be loaded from ../latin-out/caf\xEF\xBF\xBD - viewer.js."),
            std::string::npos)
      << seen.check;
}

// --viewer=compact: the page says the values are rounded, and the readout
// and spectrum hold the FITS values within float16 rounding, in no more
// than three digits.
TEST_F(Viewer, CompactValuesSayTheyAreRounded) {
  const test::program_result run =
      dir_.run("lamina-batch",
               "-q --fits --viewer=compact --subdirs -o compact --gallery compact-gallery cubes/full.qub");
  ASSERT_EQ(run.status, 0) << run.errors;
  const std::string text = test::read_text(dir_ / "compact/full/full - viewer.js");
  EXPECT_NE(text.find("\"encoding\":\"float16\""), std::string::npos);
  EXPECT_NE(text.find("\"values_bytes\":2883584,"), std::string::npos);
  if (browser_missing()) GTEST_SKIP() << "chromium is not installed (or this is Windows)";
  const fits_swath fits = read_fits(dir_.path() / "compact/full/full.fits");
  const fs::path gallery = dir_.path() / "compact-gallery";
  inject(gallery / "detail.html", "check-viewer.html",
         viewer_check({{0, 100, {{0, 0}, {20, 10}, {33, 47}}, {{1, 2}, {3, 4}}, {{0, 0}}, {2, 2, 5, 5}}}));
  const browsed seen = browse(gallery / "check-viewer.html", dir_.path() / "browser");
  EXPECT_TRUE(seen.console.empty()) << seen.console.front();
  ASSERT_EQ(lines_of(seen.check, "STATE"), std::vector<std::string>{"0 shown"});
  EXPECT_NE(decoded(lines_of(seen.check, "ROUNDING").at(0)).find("Values rounded to 3 significant digits"),
            std::string::npos);
  const std::vector<std::string> hovers = lines_of(seen.check, "HOVER"),
                                 spectra = lines_of(seen.check, "SPECTRUM");
  ASSERT_EQ(hovers.size(), 3u);
  for (std::size_t h = 0; h < hovers.size(); ++h) {
    const std::vector<std::string> hover = split(hovers[h], ' '), spectrum = split(spectra.at(h), ' ');
    const int line = std::stoi(hover.at(1)), sample = std::stoi(hover.at(2));
    EXPECT_TRUE(within_float16(decoded(hover.at(4)), fits.value(line, sample, 100)));
    ASSERT_EQ(spectrum.size(), 3u + FRAME_BANDS);
    for (int band = 0; band < FRAME_BANDS; ++band)
      EXPECT_TRUE(within_float16(decoded(spectrum[3 + static_cast<std::size_t>(band)]),
                                 fits.value(line, sample, band)));
  }
}

}  // namespace
}  // namespace lamina
