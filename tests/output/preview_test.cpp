#include "output/preview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "output/band_wavelengths.h"
#include "test_support.h"
#ifdef LAMINA_BATCH_BIN
#include "products/cube_products.h"
#include "products/product_writers.h"
#endif

namespace lamina {
namespace {

TEST(Preview, NearestBandOfTheTable) {
  const struct {
    double wavelength;
    int band;
  } cases[] = {
      {0.70, 48},   // 0.70288, not 0.69535
      {0.56, 29},   // 0.56353
      {0.44, 12},   // 0.43919
      {0.95, 100},  // the IR band 0.94980, nearer than the VIS band 0.95177
      {2.20, 176},  // 2.19920
      {0.0, 0},    {9.0, 351},
  };
  for (const auto& c : cases) EXPECT_EQ(nearest_band(c.wavelength), c.band) << c.wavelength;
}

// One band's stretch over the swath of `label`.
band_stretch stretch_in(const spectral_frame& frame, const cube_label& label, int band) {
  return stretch_of(band_planes(frame, label), label, band);
}

// The stretch runs from the 0.5th to the 99.5th percentile of the swath's
// finite values, interpolated between ranks; NaN gives 0, +inf 255.
TEST(Preview, StretchesBetweenPercentilesOfTheSwath) {
  const cube_label label = test::test_label(20, 10, 3, 5);  // 200 positions
  spectral_frame frame;
  for (int l = 0; l < 10; ++l) {
    for (int s = 0; s < 20; ++s) frame.at(3 + s, 5 + l, 7) = static_cast<float>(1 + s + 20 * l);  // 1 to 200
  }
  frame.at(0, 0, 7) = 1e9f;                                     // outside the swath: not counted
  frame.at(4, 5, 7) = std::numeric_limits<float>::quiet_NaN();  // replaces 2: not counted
  const band_stretch stretch = stretch_in(frame, label, 7);
  // 199 values 1, 3, 4, ..., 200: ranks 0.99 and 197.01.
  EXPECT_DOUBLE_EQ(stretch.low, 1.0 + 0.99 * 2.0);
  EXPECT_DOUBLE_EQ(stretch.high, 199.01);
  EXPECT_EQ(stretch.apply(1.0f), 0);
  EXPECT_EQ(stretch.apply(200.0f), 255);
  EXPECT_EQ(stretch.apply(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(stretch.apply(std::numeric_limits<float>::infinity()), 255);
  EXPECT_EQ(stretch.apply(static_cast<float>((stretch.low + stretch.high) / 2)), 128);
  // Few values: 1 and 3 (the NaN left out), 1, 3 and 4, and 1 alone.
  const band_stretch two = stretch_in(frame, test::test_label(3, 1, 3, 5), 7);
  EXPECT_DOUBLE_EQ(two.low, 1.0 + 0.005 * 2.0);
  EXPECT_DOUBLE_EQ(two.high, 1.0 + 0.995 * 2.0);
  EXPECT_DOUBLE_EQ(stretch_in(frame, test::test_label(4, 1, 3, 5), 7).high, 3.0 + 0.99 * 1.0);
  EXPECT_EQ(stretch_in(frame, test::test_label(2, 1, 3, 5), 7).high, 1.0);
  // A band without one finite value in the swath stretches nothing.
  EXPECT_EQ(stretch_in(frame, label, 8).apply(5.0f), 255);
}

// Visible light when the VIS channel has data in the swath, else infrared.
// Whole swaths: each band's stretch equals the percentiles of its finite
// values fully sorted, whatever order and ties the values come in.
TEST(Preview, StretchesOfWholeSwathsMatchAFullSort) {
  const cube_label label = test::test_label(64, 63, 0, 1);  // 4032 positions, not a multiple of 64 per band
  const float inf = std::numeric_limits<float>::infinity();
  const std::function<float(int)> patterns[] = {
      [](int i) { return static_cast<float>(i); },                          // rising
      [](int i) { return static_cast<float>(-i); },                         // falling
      [](int i) { return static_cast<float>((i * 2654435761u) % 1000u); },  // scattered, with ties
      [](int i) { return static_cast<float>(i % 3); },                      // three values
      [](int) { return 5.0f; },                                             // one value
      [inf](int i) { return i % 97 == 0   ? inf
                            : i % 89 == 0 ? -inf
                                          : static_cast<float>(i % 640); },
  };
  spectral_frame frame;
  for (int b = 0; b < static_cast<int>(std::size(patterns)); ++b) {
    for (int l = 0; l < FRAME_LINES; ++l) {
      for (int s = 0; s < FRAME_SAMPLES; ++s) frame.at(s, l, b) = patterns[b](s + FRAME_SAMPLES * l);
    }
  }
  const band_planes planes(frame, label);
  for (int b = 0; b < static_cast<int>(std::size(patterns)); ++b) {
    std::vector<double> sorted;
    for (int l = 1; l < FRAME_LINES; ++l) {
      for (int s = 0; s < FRAME_SAMPLES; ++s) {
        if (std::isfinite(frame.at(s, l, b))) sorted.push_back(frame.at(s, l, b));
      }
    }
    std::sort(sorted.begin(), sorted.end());
    const auto percentile = [&sorted](double fraction) {
      const double rank = fraction * static_cast<double>(sorted.size() - 1);
      const auto below = static_cast<std::size_t>(rank);
      return sorted[below] + (sorted[below + 1] - sorted[below]) * (rank - static_cast<double>(below));
    };
    const band_stretch stretch = stretch_of(planes, label, b);
    EXPECT_EQ(stretch.low, percentile(0.005)) << "pattern " << b;
    EXPECT_EQ(stretch.high, percentile(0.995)) << "pattern " << b;
  }
}

// The first of the visible and infrared composites some of whose bands vary
// over the swath; where neither's do, visible light when some VIS sample of
// the swath is a measurement, whatever its value, else infrared: there the
// flags decide, not the values.
TEST(Preview, DefaultCompositeWavelengths) {
  const struct {
    const char* name;
    std::uint8_t vis_flag;  // of every VIS sample of the swath
    bool one_measured;      // but VIS band 95 at swath sample 1, line 2: QUALITY_VALID
    int varying;            // the one band whose stretch spans a range, -1 for none
    double red;
  } cases[] = {
      {"VIS switched off: all NULL", QUALITY_NULL, false, -1, INFRARED_RGB.red},
      {"saturated, low and high", QUALITY_LOW_SATURATION | QUALITY_HIGH_SATURATION, false, -1,
       INFRARED_RGB.red},
      {"cut short", QUALITY_MISSING, false, -1, INFRARED_RGB.red},
      {"one measured sample among NULL", QUALITY_NULL, true, -1, VISIBLE_RGB.red},
      {"clipped counts are measurements", QUALITY_CLIPPED, false, -1, VISIBLE_RGB.red},
      {"all valid, values 0", QUALITY_VALID, false, -1, VISIBLE_RGB.red},
      {"VIS all one value, an IR band of the composite varies", QUALITY_VALID, false, nearest_band(1.25),
       INFRARED_RGB.red},
      {"a VIS band of the composite varies", QUALITY_VALID, false, nearest_band(0.44), VISIBLE_RGB.red},
      {"only a VIS band outside the composite varies", QUALITY_VALID, false, 60, VISIBLE_RGB.red},
      {"only an IR band outside the composite varies", QUALITY_NULL, false, 300, INFRARED_RGB.red},
  };
  for (const auto& c : cases) {
    swath_quality quality(4, 3);
    for (int b = 0; b < VIS_BANDS; ++b) {
      for (int l = 0; l < 3; ++l) std::fill_n(quality.row(l, b), 4, c.vis_flag);
    }
    if (c.one_measured) quality.at(1, 2, 95) = QUALITY_VALID;
    std::vector<band_stretch> stretches(FRAME_BANDS, band_stretch(2.0, 2.0));
    if (c.varying >= 0) stretches[static_cast<std::size_t>(c.varying)] = band_stretch(2.0, 2.5);
    EXPECT_EQ(default_rgb(quality, stretches).red, c.red) << c.name;
  }
}

// The composite's bands, whether each holds data, and the warning that
// names those that do not.
TEST(Preview, CompositeBandsWithoutDataAreNamed) {
  swath_quality vis_off(16, 4);
  for (int b = 0; b < VIS_BANDS; ++b) {
    for (int l = 0; l < 4; ++l) std::fill_n(vis_off.row(l, b), 16, QUALITY_NULL);
  }
  vis_off.at(15, 3, 176) = QUALITY_NULL;  // one sample of the IR red band: it still holds data
  const struct {
    rgb_wavelengths rgb;
    std::array<int, 3> bands;
    std::array<bool, 3> has_data;
    const char* warning;
  } cases[] = {
      {VISIBLE_RGB,
       {48, 29, 12},
       {false, false, false},
       "the composite's red, green and blue bands (48, 29, 12) hold no data in the swath"},
      {{0.70, 0.56, 2.20},
       {48, 29, 176},
       {false, false, true},
       "the composite's red and green bands (48, 29) hold no data in the swath"},
      {{2.20, 0.56, 2.20},
       {176, 29, 176},
       {true, false, true},
       "the composite's green band (29) holds no data in the swath"},
      {INFRARED_RGB, {176, nearest_band(1.60), nearest_band(1.25)}, {true, true, true}, ""},
  };
  for (const auto& c : cases) {
    const composite_bands composite = composite_bands_of(c.rgb, vis_off);
    EXPECT_EQ(composite.wavelengths.green, c.rgb.green) << c.warning;
    EXPECT_EQ(composite.bands, c.bands) << c.warning;
    EXPECT_EQ(composite.has_data, c.has_data) << c.warning;
    EXPECT_EQ(composite_warning(composite).value_or(""), c.warning);
  }
}

#ifdef LAMINA_BATCH_BIN
// A cube as an archive holds it with its VIS channel switched off (every VIS
// sample the label's NULL; 16 x 4, IR in high resolution): by default its
// composite is infrared; asked for visible bands, its composite is still
// written, the record's facts say which bands hold no data, and a WARNING
// names them, so the cube has problems.
TEST(Preview, CompositeOfACubeWithoutVisData) {
  const test::scratch_dir dir;
  sample_cube_options options;
  options.swath_width = 16;
  options.swath_height = 4;
  options.sampling_mode_ir = "HI-RES";
  options.vis_off = true;
  dir.make_cube("a.qub", options);
  calib_source calib(test::sample_calib_dir().string(), true);
  const deflate_encoder encoder(1);
  digest_cache digests;
  product_resources shared{calib, encoder, encoder, digests, nullptr, {}};
  const cube_job job{dir / "a.qub", "", dir / "a.json", dir / "a", ""};
  const struct {
    std::vector<double> rgb;
    rgb_wavelengths wavelengths;
    std::array<int, 3> bands;
    std::array<bool, 3> has_data;
    const char* warning;  // empty: none
  } cases[] = {
      {{}, INFRARED_RGB, {176, nearest_band(1.60), nearest_band(1.25)}, {true, true, true}, ""},
      {{0.70, 0.56, 2.20},
       {0.70, 0.56, 2.20},
       {48, 29, 176},
       {false, false, true},
       "WARNING: the composite's red and green bands (48, 29) hold no data in the swath"},
  };
  for (const auto& c : cases) {
    product_settings settings;
    settings.rgb = c.rgb;
    settings.overwrite = true;  // the cases share the composite's place
    cube_products cube(job, settings, shared, 1, {});
    cube.conversion() = calibrate_cube({job.cube_path, "", 1.0f, calib});
    ASSERT_EQ(cube.conversion().status, conversion_status::calibrated);
    ASSERT_FALSE(write_composite(cube).has_value()) << c.warning;
    ASSERT_TRUE(cube.composite.has_value());
    EXPECT_EQ(cube.composite->wavelengths.red, c.wavelengths.red) << c.warning;
    EXPECT_EQ(cube.composite->wavelengths.blue, c.wavelengths.blue) << c.warning;
    EXPECT_EQ(cube.composite->bands, c.bands) << c.warning;
    EXPECT_EQ(cube.composite->has_data, c.has_data) << c.warning;
    EXPECT_EQ(cube.conversion().first_problem().value_or(""), c.warning);
    EXPECT_EQ(cube.files().written(product::composite).size(), 1u) << c.warning;
  }
}
#endif

// The composite is the swath, each pixel repeated to reach 256 pixels on the
// longer side, the channels from the bands nearest the wavelengths.
TEST(Preview, CompositeCropsAndEnlargesTheSwath) {
  const cube_label label = test::test_label(16, 4, 25, 30);
  const spectral_frame frame = test::numbered_frame();
  const band_planes planes(frame, label);
  const std::vector<band_stretch> stretches = stretches_of(planes, label);
  for (const int b : {0, 48, 351}) {
    EXPECT_EQ(stretches[static_cast<std::size_t>(b)].low, stretch_of(planes, label, b).low);
    EXPECT_EQ(stretches[static_cast<std::size_t>(b)].high, stretch_of(planes, label, b).high);
  }
  const preview_image image = colour_composite(planes, label, VISIBLE_RGB, stretches);
  EXPECT_EQ(image.shape.width, 256);
  EXPECT_EQ(image.shape.height, 64);
  EXPECT_EQ(image.shape.channels, 3);
  ASSERT_EQ(image.pixels.size(), 256u * 64u * 3u);
  const auto pixel = [&image](int x, int y, int c) {
    return image.pixels[static_cast<std::size_t>((y * 256 + x) * 3 + c)];
  };
  // Swath sample 3, line 2 fills x 48 to 63, y 32 to 47.
  const int bands[3] = {48, 29, 12};
  for (int c = 0; c < 3; ++c) {
    const unsigned char expected =
        stretches[static_cast<std::size_t>(bands[c])].apply(frame.at(28, 32, bands[c]));
    EXPECT_EQ(pixel(48, 32, c), expected);
    EXPECT_EQ(pixel(63, 47, c), expected);
  }
  EXPECT_EQ(pixel(0, 0, 0), 0);       // the lowest value of the swath
  EXPECT_EQ(pixel(255, 63, 0), 255);  // the highest
  const cube_label full = test::test_label();
  EXPECT_EQ(colour_composite(band_planes(frame, full), full, VISIBLE_RGB, stretches).shape.width,
            256);  // 64 x 4
}

// The pixels of an RGB picture as grey values: -1 for a pixel that is not
// grey.
std::vector<int> grey_of(const preview_image& image) {
  std::vector<int> grey;
  for (std::size_t at = 0; at + 2 < image.pixels.size(); at += 3) {
    const unsigned char* p = &image.pixels[at];
    grey.push_back(p[0] == p[1] && p[1] == p[2] ? p[0] : -1);
  }
  return grey;
}

// The contact sheet: after the margin, 22 columns by 16 rows of swath tiles
// in band order, one pixel of grey between them, each position f x f
// pixels so that a tile is at least 32 pixels on its longer side; every
// pixel grey.
TEST(Preview, ContactSheetTilesEveryBand) {
  const struct {
    int width, height, f;
  } cases[] = {{5, 3, 7}, {16, 4, 2}, {31, 2, 2}, {32, 1, 1}, {64, 64, 1}, {1, 1, 32}};
  const spectral_frame frame = test::numbered_frame();
  for (const auto& c : cases) {
    const cube_label label = test::test_label(c.width, c.height, 0, 0);
    EXPECT_EQ(sheet_enlargement(label), c.f) << c.width << " x " << c.height;
    const band_planes planes(frame, label);
    const std::vector<band_stretch> stretches = stretches_of(planes, label);
    const preview_image sheet = contact_sheet(planes, label, stretches);
    const int w = c.width * c.f;
    const int h = c.height * c.f;
    EXPECT_GE(std::max(w, h), SHEET_MIN_TILE);
    ASSERT_EQ(sheet.shape.width, SHEET_MARGIN + 22 * w + 21);
    ASSERT_EQ(sheet.shape.height, 16 * h + 15);
    ASSERT_EQ(sheet.shape.channels, 3);
    const std::vector<int> grey = grey_of(sheet);
    const auto pixel = [&](int x, int y) {
      return grey[static_cast<std::size_t>(y * sheet.shape.width + SHEET_MARGIN + x)];
    };
    EXPECT_EQ(pixel(w, 0), GAP_GREY);  // between the first two tiles
    EXPECT_EQ(pixel(0, h), GAP_GREY);  // below the first row
    // Each tile pixel is its position's value, nearest-neighbour, with the
    // stretch's ends drawn 1 and 254.
    for (const int band : {0, 1, 200, 351}) {
      const int left = band % 22 * (w + 1);
      const int top = band / 22 * (h + 1);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const int stretched =
              stretches[static_cast<std::size_t>(band)].apply(frame.at(x / c.f, y / c.f, band));
          ASSERT_EQ(pixel(left + x, top + y), stretched)
              << c.width << " x " << c.height << ", band " << band << " at " << x << ", " << y;
        }
      }
    }
  }
}

// The digits of the sheet's margin, drawn here as they should look.
const char* const DIGIT_ART[10][5] = {
    {"###", "#.#", "#.#", "#.#", "###"}, {".#.", "##.", ".#.", ".#.", "###"},
    {"###", "..#", "###", "#..", "###"}, {"###", "..#", "###", "..#", "###"},
    {"#.#", "#.#", "###", "..#", "..#"}, {"###", "#..", "###", "..#", "###"},
    {"###", "#..", "###", "#.#", "###"}, {"###", "..#", "..#", "..#", "..#"},
    {"###", "#.#", "###", "#.#", "###"}, {"###", "#.#", "###", "..#", "###"},
};

// The sheet's marks: the first band of a row numbered in the margin with its
// wavelength (every row where rows lie 6 or more pixels apart, else every
// k-th), and the gaps between VIS and IR tiles white, and no others.
TEST(Preview, ContactSheetLabelsRowsAndMarksTheVisIrBoundary) {
  const struct {
    int width, height;
    std::vector<int> labelled_rows;
  } cases[] = {
      {5, 3, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},   // tiles 35 x 21: every row
      {16, 5, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},  // 32 x 10: every row
      {64, 1, {0, 3, 6, 9, 12}},  // 64 x 1, 2 apart: every 3rd, but 15 would pass the foot (30 + 5 > 31)
      {32, 2, {0, 2, 4, 6, 8, 10, 12, 14}},  // 32 x 2, 3 apart: every 2nd
  };
  for (const auto& c : cases) {
    const cube_label label = test::test_label(c.width, c.height, 0, 1);
    const band_planes planes(test::numbered_frame(), label);
    const preview_image sheet = contact_sheet(planes, label, stretches_of(planes, label));
    const int f = sheet_enlargement(label);
    const int w = c.width * f;
    const int h = c.height * f;
    ASSERT_EQ(sheet.shape.width, SHEET_MARGIN + 22 * (w + 1) - 1);
    const std::vector<int> grey = grey_of(sheet);
    const auto pixel = [&](int x, int y) {
      return grey[static_cast<std::size_t>(y * sheet.shape.width + x)];
    };

    // The margin: grey, and each number right-aligned to column 11, its
    // wavelength from column 15, their top at their row's top.
    std::vector<std::string> margin(static_cast<std::size_t>(sheet.shape.height),
                                    std::string(SHEET_MARGIN, '.'));
    const auto put = [&](const std::string& text, int left, int top) {
      for (const char glyph : text) {
        for (int y = 0; y < 5; ++y) {
          margin[static_cast<std::size_t>(top + y)].replace(
              static_cast<std::size_t>(left), glyph == '.' ? 1 : 3,
              glyph == '.' ? (y == 4 ? "#" : ".") : DIGIT_ART[glyph - '0'][y]);
        }
        left += glyph == '.' ? 2 : 4;
      }
    };
    for (const int row : c.labelled_rows) {
      const std::string number = std::to_string(row * 22);
      put(number, 13 - 4 * static_cast<int>(number.size()), row * (h + 1));
      char wavelength[8];
      std::snprintf(wavelength, sizeof wavelength, "%.2f",
                    band_wavelengths[static_cast<std::size_t>(row * 22)]);
      put(wavelength, 15, row * (h + 1));
    }
    for (int y = 0; y < sheet.shape.height; ++y) {
      std::string drawn;
      for (int x = 0; x < SHEET_MARGIN; ++x) {
        drawn += pixel(x, y) == MARK_WHITE ? '#' : pixel(x, y) == GAP_GREY ? '.' : '?';
      }
      EXPECT_EQ(drawn, margin[static_cast<std::size_t>(y)]) << w << " x " << h << ", margin line " << y;
    }
    // The band whose tile holds a pixel of the sheet, -1 for a gap.
    const auto band_at = [&](int x, int y) {
      const int col = (x - SHEET_MARGIN) / (w + 1);
      const int row = y / (h + 1);
      const bool gap = (x - SHEET_MARGIN) % (w + 1) == w || y % (h + 1) == h;
      return gap ? -1 : row * 22 + col;
    };
    // A gap pixel is white exactly when it touches a VIS tile and an IR
    // tile, sideways or corner to corner.
    int white = 0;
    for (int y = 0; y < sheet.shape.height; ++y) {
      for (int x = SHEET_MARGIN; x < sheet.shape.width; ++x) {
        if (band_at(x, y) >= 0) continue;
        bool vis = false;
        bool ir = false;
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            if (x + dx < SHEET_MARGIN || x + dx >= sheet.shape.width || y + dy < 0 ||
                y + dy >= sheet.shape.height)
              continue;
            const int band = band_at(x + dx, y + dy);
            vis = vis || (band >= 0 && band < VIS_BANDS);
            ir = ir || band >= VIS_BANDS;
          }
        }
        EXPECT_EQ(pixel(x, y), vis && ir ? MARK_WHITE : GAP_GREY)
            << w << " x " << h << " at " << x << ", " << y;
        white += vis && ir ? 1 : 0;
      }
    }
    // Below row 3 from band 96's column on, between bands 95 and 96, below
    // row 4 up to band 96's column.
    EXPECT_EQ(white, 22 * (w + 1) + h) << w << " x " << h;
  }
}

// How a picture's no-data marks agree with the positions without data: the
// positions marked, and the first pixel that disagrees (empty: none).
struct mark_check {
  int marked = 0;
  std::string wrong;
};

// The composite of a swath `width` wide: the checker of NO_DATA_MAGENTA and
// black over every block where no_data(sample, line), counted from the
// swath's corner, and not one magenta pixel elsewhere.
mark_check composite_marks(const preview_image& image, int width,
                           const std::function<bool(int, int)>& no_data) {
  mark_check check;
  const int k = image.shape.width / width;
  for (int y = 0; y < image.shape.height; ++y) {
    for (int x = 0; x < image.shape.width; ++x) {
      const unsigned char* p = &image.pixels[(static_cast<std::size_t>(y) * image.shape.width + x) * 3];
      const bool magenta = std::equal(p, p + 3, NO_DATA_MAGENTA);
      const bool black = p[0] == 0 && p[1] == 0 && p[2] == 0;
      const bool marked = no_data(x / k, y / k);
      check.marked += marked && x % k == 0 && y % k == 0 ? 1 : 0;
      const bool right = marked ? ((x / 2 + y / 2) % 2 == 0 ? magenta : black) : !magenta;
      if (!right && check.wrong.empty())
        check.wrong =
            "pixel " + std::to_string(x) + ", " + std::to_string(y) + (marked ? ": no mark" : ": a mark");
    }
  }
  return check;
}

// The contact sheet of a width x height swath: in each tile, NO_DATA_MAGENTA
// at the positions where no_data(band, sample, line), grey elsewhere.
mark_check sheet_marks(const preview_image& sheet, int width, int height,
                       const std::function<bool(int, int, int)>& no_data) {
  mark_check check;
  const int f = sheet_enlargement(test::test_label(width, height));
  const int w = width * f;
  const int h = height * f;
  for (int band = 0; band < FRAME_BANDS; ++band) {
    const int left = SHEET_MARGIN + band % 22 * (w + 1);
    const int top = band / 22 * (h + 1);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const unsigned char* p =
            &sheet.pixels[(static_cast<std::size_t>(top + y) * sheet.shape.width + left + x) * 3];
        const bool marked = no_data(band, x / f, y / f);
        check.marked += marked && x % f == 0 && y % f == 0 ? 1 : 0;
        const bool right = marked ? std::equal(p, p + 3, NO_DATA_MAGENTA) : p[0] == p[1] && p[1] == p[2];
        if (!right && check.wrong.empty()) {
          check.wrong = "band " + std::to_string(band) + ", tile pixel " + std::to_string(x) + ", " +
                        std::to_string(y) + (marked ? ": no mark" : ": a mark");
        }
      }
    }
  }
  return check;
}

// A position without a measurement (NaN in the planes) is the no-data
// checker in the composite and the contact sheet, whatever the stretch, and
// is left out of its band's stretch; a band without data is a tile of it.
TEST(Preview, NoDataIsMarked) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const band_stretch stretches[] = {
      {}, {1.0, 1.0}, {0.0, 1e-30}, {-5.0, -1.0}, {-1e30, 1e30}, {2.0, 1.0},
  };
  for (const band_stretch& stretch : stretches)
    EXPECT_EQ(stretch.apply(nan), 0) << stretch.low << " " << stretch.high;

  const cube_label label = test::test_label(5, 3, 40, 50);
  const spectral_frame frame = test::numbered_frame();
  swath_quality quality(5, 3);
  quality.at(0, 0, 48) = QUALITY_HIGH_SATURATION;  // the band's least value: the red channel at the corner
  quality.at(4, 2, 49) = QUALITY_MISSING;          // the band's greatest value
  for (int l = 0; l < 3; ++l) std::fill_n(quality.row(l, 50), 5, QUALITY_NULL);
  const band_planes planes(frame, label, &quality);
  const std::vector<band_stretch> stretched = stretches_of(planes, label);
  // Left out: the stretch lies between the other values.
  EXPECT_GT(stretched[48].low, frame.at(40, 50, 48));
  EXPECT_LT(stretched[49].high, frame.at(44, 52, 49));
  EXPECT_EQ(stretched[50].low, 0.0);
  EXPECT_EQ(stretched[50].high, 0.0);
  const auto no_data = [&quality](int band, int s, int l) {
    return (quality.at(s, l, band) & QUALITY_NO_DATA) != 0;
  };

  // A position is marked where any of its three bands has no value.
  const double at_48 = band_wavelengths[48];
  const struct {
    rgb_wavelengths rgb;
    int marked;
  } composites[] = {{{at_48, at_48, at_48}, 1},
                    {{at_48, band_wavelengths[49], at_48}, 2},
                    {{at_48, at_48, band_wavelengths[50]}, 15}};
  for (const auto& c : composites) {
    const int bands[3] = {nearest_band(c.rgb.red), nearest_band(c.rgb.green), nearest_band(c.rgb.blue)};
    const mark_check check =
        composite_marks(colour_composite(planes, label, c.rgb, stretched), 5, [&](int s, int l) {
          return no_data(bands[0], s, l) || no_data(bands[1], s, l) || no_data(bands[2], s, l);
        });
    EXPECT_EQ(check.wrong, "") << c.rgb.green << " " << c.rgb.blue;
    EXPECT_EQ(check.marked, c.marked) << c.rgb.green << " " << c.rgb.blue;
  }
  const mark_check sheet = sheet_marks(contact_sheet(planes, label, stretched), 5, 3, no_data);
  EXPECT_EQ(sheet.wrong, "");
  EXPECT_EQ(sheet.marked, 2 + 15);

  // The stretch's magenta is drawn (255, 0, 254): the mark is never a
  // measured colour. Values above the empty stretch give 255, 0 gives 0.
  spectral_frame flat;
  for (int l = 0; l < 3; ++l) {
    for (int s = 0; s < 5; ++s) {
      flat.at(40 + s, 50 + l, 48) = 10.0f;
      flat.at(40 + s, 50 + l, 12) = 10.0f;
    }
  }
  const preview_image magenta =
      colour_composite(band_planes(flat, label), label, VISIBLE_RGB, std::vector<band_stretch>(FRAME_BANDS));
  EXPECT_EQ(composite_marks(magenta, 5, [](int, int) { return false; }).wrong, "");
  EXPECT_EQ(std::vector<unsigned char>(magenta.pixels.begin(), magenta.pixels.begin() + 3),
            (std::vector<unsigned char>{255, 0, 254}));
}

// The outcomes of a chain in which the stages `ran` ran and no other.
chain_outcomes chain_where(std::initializer_list<calib_stage> ran) {
  chain_outcomes stages;
  for (const calib_stage stage : ran) stages[static_cast<std::size_t>(stage)].status = stage_status::ran;
  return stages;
}
const chain_outcomes EVERY_STAGE_RAN = chain_where(
    {calib_stage::vis_dark, calib_stage::ir_background, calib_stage::vis_flatfield, calib_stage::ir_flatfield,
     calib_stage::vis_responsivity, calib_stage::ir_responsivity, calib_stage::solar});

// A row that repeats the one above is filtered with Up, all zeros; the first
// row and every other with Sub, less the pixel to the left (three bytes
// back). The file of every pictures' encoder decodes to the picture's
// pixels.
TEST(Preview, PictureRowsRepeatWithUpElseSub) {
  preview_image picture{{2, 4, 3, 8}, {10, 20, 30, 15, 10, 30,    // row 0
                                       10, 20, 30, 15, 10, 30,    // row 1: row 0 again
                                       10, 20, 30, 15, 10, 31,    // row 2: one byte differs
                                       10, 20, 30, 15, 10, 31}};  // row 3: row 2 again
  const std::vector<unsigned char> sub_row = {1, 10, 20, 30, 5, 246, 0};
  const std::vector<unsigned char> up_row = {2, 0, 0, 0, 0, 0, 0};
  std::vector<unsigned char> expected = sub_row;
  expected.insert(expected.end(), up_row.begin(), up_row.end());
  expected.insert(expected.end(), {1, 10, 20, 30, 5, 246, 1});
  expected.insert(expected.end(), up_row.begin(), up_row.end());
  EXPECT_EQ(picture_rows(picture), expected);
  // Too few pixels for the shape: nothing to filter.
  EXPECT_TRUE(picture_rows({{2, 5, 3, 8}, picture.pixels}).empty());

  // Every pictures' encoder: libdeflate's, and igzip's where the build has
  // it, which takes the rows some at a time. The files decode to the
  // pictures' pixels: the small one, and one of 300 rows of 1,500 bytes
  // (several pieces of rows), of noise and of repeated rows.
  preview_image tall{{500, 300, 3, 8}, {}};
  std::uint32_t noise = 1;
  for (int row = 0; row < tall.shape.height; ++row) {
    for (std::size_t i = 0; i < tall.shape.row_bytes(); ++i) {
      noise = noise * 1664525u + 1013904223u;
      tall.pixels.push_back(row % 3 == 2 ? tall.pixels[tall.pixels.size() - tall.shape.row_bytes()]
                                         : static_cast<unsigned char>(noise >> 24));
    }
  }
  const deflate_encoder libdeflate(FAST_COMPRESSION);
  const std::unique_ptr<picture_encoder> chosen = make_picture_encoder();
  const isal_encoder igzip;
  std::vector<std::pair<const char*, const picture_encoder*>> encoders = {{"libdeflate", &libdeflate},
                                                                          {"chosen", chosen.get()}};
  if (isal_available()) encoders.emplace_back("igzip", &igzip);
  const test::scratch_dir dir;
  for (const auto& [name, encoder] : encoders) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(encode_picture(*encoder, {{2, 5, 3, 8}, picture.pixels}).empty());
    for (const preview_image* encoded : {&picture, &tall}) {
      const std::vector<unsigned char> png = encode_picture(*encoder, *encoded);
      test::write_text(dir / "picture.png", std::string(png.begin(), png.end()));
      png_uint_32 width = 0, height = 0;
      int depth = 0, colour = 0;
      std::vector<unsigned char> decoded;
      for (const auto& row : test::read_png_rows(dir / "picture.png", width, height, depth, colour))
        decoded.insert(decoded.end(), row.begin(), row.end());
      EXPECT_EQ(colour, PNG_COLOR_TYPE_RGB);
      EXPECT_EQ(static_cast<int>(width), encoded->shape.width);
      EXPECT_EQ(decoded, encoded->pixels);
    }
  }
}

// The value axis names the last stage that ran, with its VIS counterpart
// when that ran too.
TEST(Preview, ValueNameOfTheLastStageThatRan) {
  using s = calib_stage;
  const struct {
    chain_outcomes stages;
    const char* name;
  } cases[] = {
      {EVERY_STAGE_RAN, "Value after solar division"},
      {chain_where({s::vis_dark, s::ir_background, s::vis_flatfield, s::ir_flatfield, s::vis_responsivity,
                    s::ir_responsivity}),
       "Value after VIS and IR responsivity correction"},
      {chain_where({s::vis_dark, s::ir_background, s::vis_flatfield, s::vis_responsivity}),
       "Value after VIS responsivity correction"},
      {chain_where({s::vis_dark, s::ir_background, s::ir_flatfield}), "Value after IR flatfielding"},
      {chain_where({s::vis_flatfield, s::ir_flatfield}), "Value after VIS and IR flatfielding"},
      {chain_where({s::vis_dark, s::ir_background}),
       "Value after VIS dark current subtraction and IR background removal"},
      {chain_where({s::vis_dark}), "Value after VIS dark current subtraction"},
      {chain_where({}), "Raw value (no calibration stage ran)"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_name(c.stages), c.name);
  chain_outcomes not_needed = chain_where({s::vis_dark});
  not_needed[static_cast<std::size_t>(s::solar)].status = stage_status::not_opened;
  not_needed[static_cast<std::size_t>(s::ir_background)].status = stage_status::not_needed;
  EXPECT_EQ(value_name(not_needed), "Value after VIS dark current subtraction");
}

// Both spectra against wavelength, each channel in its colour, a line broken
// where a value is not finite; the title escaped.
TEST(Preview, SpectrumPlot) {
  const cube_label label = test::test_label(2, 2);
  spectral_frame frame = test::numbered_frame();
  for (int s = 0; s < 2; ++s) {
    for (int l = 0; l < 2; ++l) frame.at(s, l, 150) = std::numeric_limits<float>::quiet_NaN();
  }
  const std::string svg = spectrum_svg(band_planes(frame, label), label, "a<b>&c.qub", EVERY_STAGE_RAN);
  EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
  EXPECT_NE(svg.find(">a&lt;b&gt;&amp;c.qub</text>"), std::string::npos);
  EXPECT_NE(svg.find("Wavelength (&#181;m)"), std::string::npos);
  EXPECT_NE(svg.find(">Value after solar division</text>"), std::string::npos);
  EXPECT_NE(svg.find(">VIS</text>"), std::string::npos);  // both channels in the legend
  EXPECT_NE(svg.find(">IR</text>"), std::string::npos);
  EXPECT_NE(svg.find("brightest position, sample 2, line 2"), std::string::npos);  // values grow with s and l
  std::size_t ir_paths = 0;
  std::size_t moves = 0;
  for (std::size_t at = svg.find("stroke=\"#c0392b\" stroke-width=\"1.5\""); at != std::string::npos;
       at = svg.find("stroke=\"#c0392b\" stroke-width=\"1.5\"", at + 1)) {
    const std::size_t d = svg.rfind("d=\"", at);
    const std::string path = svg.substr(d, at - d);
    for (const char c : path) moves += c == 'M';
    ++ir_paths;
  }
  EXPECT_EQ(ir_paths, 2u);  // the mean and the brightest
  EXPECT_EQ(moves, 4u);     // each broken once, at band 150
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
}

// The curves of one colour in a spectrum picture, in drawing order (the
// mean's panel first): for each, its points, a new list at each move.
using curve = std::vector<std::vector<std::pair<double, double>>>;
std::vector<curve> curves_of(const std::string& svg, const std::string& colour) {
  std::vector<curve> curves;
  const std::string tail = "\" fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"1.5\"/>";
  for (std::size_t end = svg.find(tail); end != std::string::npos; end = svg.find(tail, end + 1)) {
    const std::size_t start = svg.rfind("d=\"", end) + 3;
    curve points;
    const std::string d = svg.substr(start, end - start);
    for (std::size_t at = 0; at < d.size();) {
      char command = 0;
      double x = 0;
      double y = 0;
      int used = 0;
      if (std::sscanf(d.c_str() + at, " %c%lf %lf%n", &command, &x, &y, &used) != 3) break;
      if (command == 'M') points.emplace_back();
      points.back().emplace_back(x, y);
      at += static_cast<std::size_t>(used);
    }
    curves.push_back(points);
  }
  return curves;
}
const std::string VIS = "#1f5fb4";
const std::string IR = "#c0392b";

// Each band's point lies at the label's band centre when the label lists
// all 352 and each lies on the axis; at the built-in table's otherwise (too
// few, one off the axis, one not a number).
TEST(Preview, SpectrumPointsLieAtTheLabelsBandCentres) {
  std::string shifted = "(";
  for (int b = 0; b < FRAME_BANDS; ++b)
    shifted += std::to_string(band_wavelengths[static_cast<std::size_t>(b)] + 0.1) + (b < 351 ? "," : ")");
  const auto with = [&](std::size_t at, const std::string& value) {
    std::string text = shifted;
    std::size_t start = 1;
    for (std::size_t item = 0; item < at; ++item) start = text.find(',', start) + 1;
    return text.replace(start, text.find_first_of(",)", start) - start, value);
  };
  const struct {
    const char* name;
    std::string centers;
    double shift;  // of each point from the table's wavelength
  } cases[] = {
      {"all 352 listed", shifted, 0.1},
      {"none listed", "", 0.0},
      {"one missing", "(" + shifted.substr(shifted.find(',') + 1), 0.0},
      {"one off the axis", with(200, "9.5"), 0.0},
      {"one not a number", with(3, "nan"), 0.0},
  };
  spectral_frame frame = test::numbered_frame();
  for (const auto& c : cases) {
    cube_label label = test::test_label(2, 2);
    label.band_center_text = c.centers;
    const std::string svg = spectrum_svg(band_planes(frame, label), label, "a.qub", EVERY_STAGE_RAN);
    const std::vector<curve> vis = curves_of(svg, VIS);
    const std::vector<curve> ir = curves_of(svg, IR);
    ASSERT_EQ(vis.size(), 2u) << c.name;
    ASSERT_EQ(ir.size(), 2u) << c.name;
    const auto x_of = [](double w) { return 80 + (w - 0.25) / 5.0 * 700; };
    for (const auto& [curves, first] : {std::make_pair(&vis, 0), std::make_pair(&ir, VIS_BANDS)}) {
      const auto& points = (*curves)[0][0];
      for (std::size_t i = 0; i < points.size(); ++i) {
        const double w = band_wavelengths[static_cast<std::size_t>(first) + i] + c.shift;
        EXPECT_NEAR(points[i].first, x_of(w), 0.05 + 1e-9) << c.name << ", band " << first + i;
      }
    }
  }
}

// A band without a measured value at any position of the swath, or at the
// brightest one, breaks the line of its spectrum: no point is drawn for it
// (none at 0). With the VIS channel off, no VIS line is drawn at all, and
// the legend has no VIS entry.
TEST(Preview, SpectrumLeavesBandsWithoutDataOut) {
  const cube_label label = test::test_label(3, 2, 10, 20);
  const spectral_frame frame = test::numbered_frame();  // the brightest position: the last, sample 3, line 2
  const struct {
    const char* name;
    std::function<void(swath_quality&)> flag;
    std::size_t vis_curves;
    bool drawn_150[2];  // whether band 150 has a point in the mean and the brightest position's curve
  } cases[] = {
      {"band 150 NULL everywhere",
       [](swath_quality& q) {
         for (int l = 0; l < 2; ++l) std::fill_n(q.row(l, 150), 3, QUALITY_NULL);
       },
       2,
       {false, false}},
      {"band 150 saturated at the brightest position",
       [](swath_quality& q) { q.at(2, 1, 150) = QUALITY_HIGH_SATURATION; },
       2,
       {true, false}},
      {"VIS switched off",
       [](swath_quality& q) {
         for (int b = 0; b < VIS_BANDS; ++b) {
           for (int l = 0; l < 2; ++l) std::fill_n(q.row(l, b), 3, QUALITY_NULL);
         }
       },
       0,
       {true, true}},
  };
  const double x_150 = 80 + (band_wavelengths[150] - 0.25) / 5.0 * 700;
  for (const auto& c : cases) {
    swath_quality quality(3, 2);
    c.flag(quality);
    const std::string svg =
        spectrum_svg(band_planes(frame, label, &quality), label, "a.qub", EVERY_STAGE_RAN);
    EXPECT_EQ(curves_of(svg, VIS).size(), c.vis_curves) << c.name;
    // The legend names the channels drawn.
    EXPECT_EQ(svg.find(">VIS</text>") != std::string::npos, c.vis_curves > 0) << c.name;
    EXPECT_NE(svg.find(">IR</text>"), std::string::npos) << c.name;
    const std::vector<curve> ir = curves_of(svg, IR);
    ASSERT_EQ(ir.size(), 2u) << c.name;
    for (std::size_t i = 0; i < 2; ++i) {
      // Broken at band 150, or whole; a point for every band drawn, none
      // within half a pixel of band 150's wavelength unless it is drawn.
      EXPECT_EQ(ir[i].size(), c.drawn_150[i] ? 1u : 2u) << c.name << ", curve " << i;
      std::size_t points = 0;
      std::size_t at_150 = 0;
      for (const auto& part : ir[i]) {
        points += part.size();
        for (const auto& point : part) at_150 += std::abs(point.first - x_150) < 0.5 ? 1 : 0;
      }
      EXPECT_EQ(points, c.drawn_150[i] ? 256u : 255u) << c.name << ", curve " << i;
      EXPECT_EQ(at_150, c.drawn_150[i] ? 1u : 0u) << c.name << ", curve " << i;
    }
  }
}

// The title names the cube, then the label's target, start time (in
// calendar form, as the label writes it where it has none) and observation
// id where it gives them (the label's texts are kept unquoted), escaped;
// N/A is none.
TEST(Preview, SpectrumTitleNamesTargetTimeAndObservation) {
  const struct {
    const char* target;
    const char* start;
    const char* observation;
    const char* title;
  } cases[] = {
      {"SATURN", "2009-120T06:12:43.001Z", "OBS_1",
       "a.qub \xC2\xB7 SATURN \xC2\xB7 2009-04-30T06:12:43.001 \xC2\xB7 OBS_1"},
      {"", "", "", "a.qub"},
      {"TITAN", "", "", "a.qub \xC2\xB7 TITAN"},
      {"", "2009-04-30", "", "a.qub \xC2\xB7 2009-04-30"},
      {"", "", "OBS_2", "a.qub \xC2\xB7 OBS_2"},
      {"N/A", "", "N/A", "a.qub"},
      {"ENCELADUS", "2009-400T00:00:00", "", "a.qub \xC2\xB7 ENCELADUS \xC2\xB7 2009-400T00:00:00"},
  };
  cube_label label = test::test_label(2, 2);
  const band_planes planes(test::numbered_frame(), label);
  for (const auto& c : cases) {
    label.identity.target_name = c.target;
    label.identity.start_time = c.start;
    label.identity.observation_id = c.observation;
    EXPECT_EQ(spectrum_title(label, "a.qub"), c.title);
  }
  label.identity.target_name = "<S&S>";
  const std::string svg = spectrum_svg(planes, label, "a.qub", EVERY_STAGE_RAN);
  EXPECT_NE(svg.find(">a.qub \xC2\xB7 &lt;S&amp;S&gt; \xC2\xB7 2009-400T00:00:00</text>"), std::string::npos);
  // A name is bytes: in the picture, a byte that is not UTF-8 or a control
  // character becomes U+FFFD.
  label.identity = {};
  EXPECT_NE(spectrum_svg(planes, label, "b\xE9\x01.qub", EVERY_STAGE_RAN)
                .find(">b\xEF\xBF\xBD\xEF\xBF\xBD.qub</text>"),
            std::string::npos);
}

// The mean and the brightest position 50 times apart: each drawn against
// its own value axis, over most of its panel's height.
TEST(Preview, SpectraFiftyTimesApartBothFillTheirPanels) {
  const cube_label label = test::test_label(10, 10, 5, 5);
  spectral_frame frame;
  for (int l = 5; l < 15; ++l) {
    for (int s = 5; s < 15; ++s) {
      const float level = s == 12 && l == 8 ? 1000.0f : 10.0f;  // mean 19.9 times the rise
      for (int b = 0; b < FRAME_BANDS; ++b)
        frame.at(s, l, b) = level * (1.0f + static_cast<float>(b) / 352.0f);
    }
  }
  const std::string svg = spectrum_svg(band_planes(frame, label), label, "a.qub", EVERY_STAGE_RAN);
  EXPECT_NE(svg.find(">mean over the swath</text>"), std::string::npos);
  EXPECT_NE(svg.find(">brightest position, sample 13, line 9</text>"), std::string::npos);
  EXPECT_EQ(svg.find("<script"), std::string::npos);
  // The panels' axes: "M<left> <top> V<bottom> H<right>", in order.
  std::vector<std::pair<double, double>> panels;
  for (std::size_t at = svg.find("<path d=\"M80.0 "); at != std::string::npos;
       at = svg.find("<path d=\"M80.0 ", at + 1)) {
    double top = 0;
    double bottom = 0;
    if (std::sscanf(svg.c_str() + at, "<path d=\"M80.0 %lf V%lf H", &top, &bottom) == 2)
      panels.emplace_back(top, bottom);
  }
  ASSERT_EQ(panels.size(), 2u);
  EXPECT_LT(panels[0].second, panels[1].first);  // one above the other
  const std::vector<curve> vis = curves_of(svg, VIS);
  const std::vector<curve> ir = curves_of(svg, IR);
  ASSERT_EQ(vis.size(), 2u);
  ASSERT_EQ(ir.size(), 2u);
  for (std::size_t panel = 0; panel < 2; ++panel) {
    double highest = panels[panel].second;
    double lowest = panels[panel].first;
    for (const curve* line : {&vis[panel], &ir[panel]}) {
      for (const auto& part : *line) {
        for (const auto& point : part) {
          EXPECT_GE(point.second, panels[panel].first) << panel;
          EXPECT_LE(point.second, panels[panel].second) << panel;
          highest = std::min(highest, point.second);
          lowest = std::max(lowest, point.second);
        }
      }
    }
    const double height = panels[panel].second - panels[panel].first;
    EXPECT_LT(highest - panels[panel].first, 0.1 * height) << panel;  // the greatest value near the top
    EXPECT_GT(lowest - highest, 0.4 * height) << panel;  // the values from 1 to 2 times the least
  }
}

#ifdef LAMINA_BATCH_BIN
// A picture as its PNG file holds it.
preview_image read_picture(const std::string& path) {
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0;
  preview_image image;
  for (const auto& row : test::read_png_rows(path, width, height, depth, colour))
    image.pixels.insert(image.pixels.end(), row.begin(), row.end());
  image.shape = {static_cast<int>(width), static_cast<int>(height), colour == PNG_COLOR_TYPE_RGB ? 3 : 1,
                 depth};
  return image;
}

// Cubes as lamina-sample writes them, through --preview's writers: the
// composite's and the contact sheet's files hold the no-data mark at the
// positions the quality flags say hold no measurement and nowhere else, the
// sheet's tiles are at least 32 pixels, the spectrum's legend names only the
// channels with data, its title the observation and its value axis the last
// stage; a VIS channel whose counts are all 0 gives way to IR.
TEST(Preview, PicturesOfSampleCubesMarkNoData) {
  const test::scratch_dir dir;
  calib_source calib(test::sample_calib_dir().string(), true);
  const deflate_encoder encoder(1);
  digest_cache digests;
  product_resources shared{calib, encoder, encoder, digests, nullptr, {}};
  sample_cube_options real;  // as the archive's cube: 16 x 4, VIS off, negative IR counts
  real.swath_width = 16;
  real.swath_height = 4;
  real.x_offset = 20;
  real.z_offset = 30;
  real.vis_off = true;
  real.negative_fraction = 0.2;
  real.identity = sample_identity{};
  sample_cube_options nulls;
  nulls.swath_width = 20;
  nulls.swath_height = 10;
  nulls.null_fraction = 0.15;
  sample_cube_options zero_vis;
  zero_vis.swath_width = 12;
  zero_vis.swath_height = 12;
  zero_vis.counts = [scene = sample_cube_options()](int s, int l, int b) {
    return b < VIS_BANDS ? 0 : sample_counts(scene, s, l, b);
  };
  const struct {
    const char* name;
    sample_cube_options options;
    std::vector<double> rgb;
    rgb_wavelengths chosen;
    bool vis_legend;
    bool composite_marked;  // whether some position of the composite is
  } cases[] = {
      {"real", real, {}, INFRARED_RGB, false, false},
      {"real asked for VIS", real, {0.70, 0.56, 2.20}, {0.70, 0.56, 2.20}, false, true},
      {"nulls", nulls, {}, VISIBLE_RGB, true, true},
      {"zero_vis", zero_vis, {}, INFRARED_RGB, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string stem = std::string(c.name).substr(0, std::string(c.name).find(' '));
    dir.make_cube(stem + ".qub", c.options);
    const cube_job job{dir / (stem + ".qub"), "", dir / (stem + ".json"), dir / stem, ""};
    product_settings settings;
    settings.rgb = c.rgb;
    settings.overwrite = true;
    cube_products cube(job, settings, shared, 1, {});
    cube.conversion() = calibrate_cube({job.cube_path, "", 1.0f, calib});
    ASSERT_EQ(cube.conversion().status, conversion_status::calibrated);
    ASSERT_FALSE(write_composite(cube).has_value());
    ASSERT_FALSE(write_contact_sheet(cube).has_value());
    ASSERT_FALSE(write_spectrum(cube).has_value());
    ASSERT_TRUE(cube.composite.has_value());
    EXPECT_EQ(cube.composite->wavelengths.red, c.chosen.red);
    EXPECT_EQ(cube.composite->wavelengths.blue, c.chosen.blue);

    const swath_quality& quality = *cube.conversion().quality;
    const auto no_data = [&quality](int band, int s, int l) {
      return (quality.at(s, l, band) & QUALITY_NO_DATA) != 0;
    };
    int expected_positions = 0;  // of the composite
    int expected_samples = 0;    // of the sheet
    const std::array<int, 3> bands = cube.composite->bands;
    const auto composite_no_data = [&](int s, int l) {
      return no_data(bands[0], s, l) || no_data(bands[1], s, l) || no_data(bands[2], s, l);
    };
    for (int l = 0; l < quality.height(); ++l) {
      for (int s = 0; s < quality.width(); ++s) {
        expected_positions += composite_no_data(s, l) ? 1 : 0;
        for (int b = 0; b < FRAME_BANDS; ++b) expected_samples += no_data(b, s, l) ? 1 : 0;
      }
    }
    EXPECT_EQ(expected_positions > 0, c.composite_marked);
    EXPECT_EQ(expected_samples > 0, stem != "zero_vis");
    const std::string picture = dir / stem;
    const preview_image composite = read_picture(picture + " - RGB.png");
    ASSERT_EQ(composite.shape.channels, 3);
    const mark_check composite_check = composite_marks(composite, quality.width(), composite_no_data);
    EXPECT_EQ(composite_check.wrong, "");
    EXPECT_EQ(composite_check.marked, expected_positions);
    // Not one colour: the chosen bands show the scene.
    std::vector<unsigned char> first(composite.pixels.begin(), composite.pixels.begin() + 3);
    bool varies = false;
    for (std::size_t at = 0; at < composite.pixels.size(); at += 3)
      varies = varies || !std::equal(first.begin(), first.end(), composite.pixels.begin() + at);
    EXPECT_TRUE(varies);

    const preview_image sheet = read_picture(picture + " - bands.png");
    ASSERT_EQ(sheet.shape.channels, 3);
    const int f = sheet_enlargement(cube.conversion().label);
    EXPECT_GE(std::max(quality.width(), quality.height()) * f, SHEET_MIN_TILE);
    EXPECT_EQ(sheet.shape.width, SHEET_MARGIN + 22 * (quality.width() * f + 1) - 1);
    const mark_check sheet_check = sheet_marks(sheet, quality.width(), quality.height(), no_data);
    EXPECT_EQ(sheet_check.wrong, "");
    EXPECT_EQ(sheet_check.marked, expected_samples);

    const std::string svg = test::read_text(picture + " - spectrum.svg");
    EXPECT_EQ(svg.find(">VIS</text>") != std::string::npos, c.vis_legend);
    EXPECT_NE(svg.find(">IR</text>"), std::string::npos);
    EXPECT_NE(svg.find(">Value after solar division</text>"), std::string::npos);
  }
  // The real cube: every VIS tile marked, and the title names the
  // observation.
  EXPECT_NE(test::read_text(dir / "real - spectrum.svg")
                .find(">real.qub \xC2\xB7 SATURN \xC2\xB7 2009-04-30T06:12:43.001 \xC2\xB7 "
                      "SAMPLE_120_SATURN_001</text>"),
            std::string::npos);
}
#endif

}  // namespace
}  // namespace lamina
