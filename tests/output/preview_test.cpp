#include "output/preview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "test_support.h"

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

TEST(Preview, DefaultCompositeWavelengths) {
  const cube_label label = test::test_label(4, 4, 10, 10);
  spectral_frame frame;
  frame.at(0, 0, 20) = 5.0f;  // outside the swath
  frame.at(11, 11, 300) = 5.0f;
  EXPECT_EQ(default_rgb(band_planes(frame, label), label).red, INFRARED_RGB.red);
  frame.at(11, 11, 95) = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(default_rgb(band_planes(frame, label), label).red, INFRARED_RGB.red);
  frame.at(12, 13, 95) = 0.5f;
  EXPECT_EQ(default_rgb(band_planes(frame, label), label).red, VISIBLE_RGB.red);
}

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

// The contact sheet: 22 columns by 16 rows of swath tiles in band order,
// one pixel of grey between them.
TEST(Preview, ContactSheetTilesEveryBand) {
  const cube_label label = test::test_label(5, 3, 40, 50);
  const spectral_frame frame = test::numbered_frame();
  const band_planes planes(frame, label);
  std::vector<band_stretch> stretches(FRAME_BANDS);
  for (int b = 0; b < FRAME_BANDS; ++b) stretches[static_cast<std::size_t>(b)] = stretch_of(planes, label, b);
  const preview_image sheet = contact_sheet(planes, label, stretches);
  EXPECT_EQ(sheet.shape.width, 22 * 5 + 21);
  EXPECT_EQ(sheet.shape.height, 16 * 3 + 15);
  EXPECT_EQ(sheet.shape.channels, 1);
  const auto pixel = [&sheet](int x, int y) {
    return sheet.pixels[static_cast<std::size_t>(y * sheet.shape.width + x)];
  };
  EXPECT_EQ(pixel(5, 0), GAP_GREY);  // between the first two tiles
  EXPECT_EQ(pixel(0, 3), GAP_GREY);  // below the first row
  // Band 351 is the last tile: column 21 (351 = 15 x 22 + 21), row 15.
  EXPECT_EQ(pixel(21 * 6 + 4, 15 * 4 + 2), stretches[351].apply(frame.at(44, 52, 351)));
  EXPECT_EQ(pixel(1 * 6 + 0, 0), stretches[1].apply(frame.at(40, 50, 1)));
}

// Both spectra against wavelength, each channel in its colour, a line broken
// where a value is not finite; the title escaped.
TEST(Preview, SpectrumPlot) {
  const cube_label label = test::test_label(2, 2);
  spectral_frame frame = test::numbered_frame();
  for (int s = 0; s < 2; ++s) {
    for (int l = 0; l < 2; ++l) frame.at(s, l, 150) = std::numeric_limits<float>::quiet_NaN();
  }
  const std::string svg = spectrum_svg(band_planes(frame, label), label, "a<b>&c.qub");
  EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
  EXPECT_NE(svg.find(">a&lt;b&gt;&amp;c.qub</text>"), std::string::npos);
  EXPECT_NE(svg.find("Wavelength (&#181;m)"), std::string::npos);
  EXPECT_NE(svg.find("Calibrated value"), std::string::npos);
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

}  // namespace
}  // namespace lamina
