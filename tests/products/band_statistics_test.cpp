#include "products/band_statistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace lamina {
namespace {

// Each band taken alone, position by position: the figures that
// statistics_of() must give bit for bit, whichever way it walks the frame.
band_statistics one_band(const spectral_frame& frame, const cube_label& label, const swath_quality& quality,
                         int b) {
  band_statistics band;
  double shift = 0.0, sum = 0.0, squares = 0.0;
  for (int l = 0; l < label.swath_height; ++l) {
    for (int s = 0; s < label.swath_width; ++s) {
      const std::uint8_t flag = quality.at(s, l, b);
      if ((flag & QUALITY_NO_DATA) != 0) {
        band.null += (flag & QUALITY_NULL) != 0;
        band.saturated += (flag & (QUALITY_LOW_SATURATION | QUALITY_HIGH_SATURATION)) != 0;
        band.missing += (flag & QUALITY_MISSING) != 0;
        continue;
      }
      const double value = frame.at(label.x_offset + s, label.z_offset + l, b);
      if (!std::isfinite(value)) {
        ++band.not_finite;
        continue;
      }
      if (band.valid == 0) shift = band.least = band.greatest = value;
      ++band.valid;
      band.clipped += (flag & QUALITY_CLIPPED) != 0;
      band.least = std::min(band.least, value);
      band.greatest = std::max(band.greatest, value);
      sum += value - shift;
      squares += (value - shift) * (value - shift);
    }
  }
  if (band.valid > 0) {
    const double n = band.valid;
    band.mean = shift + sum / n;
    band.deviation = std::sqrt(std::max(0.0, (squares - sum * sum / n) / n));
  }
  return band;
}

// Positions of every kind, in every order: lines all valid and lines with
// flags, values that are not finite after and before a band's first valid
// one, a band that starts only on the last line, signed zeros, values far
// from 0; with and without a band that holds none. Each band's figures as
// the band taken alone gives them.
TEST(BandStatistics, EachBandAsTakenAlone) {
  for (const bool empty : {false, true}) {
    SCOPED_TRACE(empty);
    cube_label label;
    label.swath_width = 7;
    label.swath_height = 5;
    label.x_offset = 3;
    label.z_offset = 11;
    spectral_frame frame;
    swath_quality quality(label.swath_width, label.swath_height);
    for (int l = 0; l < label.swath_height; ++l) {
      for (int s = 0; s < label.swath_width; ++s) {
        for (int b = 0; b < FRAME_BANDS; ++b) {
          frame.at(label.x_offset + s, label.z_offset + l, b) =
              static_cast<float>(1e4 + b * 0.37 + std::sin(s * 1.3 + l * 0.7 + b) * 12.5);
        }
      }
    }
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct mark {
      int s, l, b;
      std::uint8_t flag;
      float value;
    };
    const mark marks[] = {
        {0, 0, 7, QUALITY_NULL, 1.0f},            // before the band starts
        {0, 0, 8, QUALITY_VALID, nan},            // not finite before the band starts
        {1, 1, 8, QUALITY_VALID, -inf},           // and after, on a line with flags
        {4, 2, 300, QUALITY_VALID, inf},          // on a line of valid flags
        {2, 3, 9, QUALITY_LOW_SATURATION, 5.0f},  // lines 1 to 3 hold flags
        {3, 3, 9, QUALITY_HIGH_SATURATION, 5.0f},
        {5, 1, 10, QUALITY_MISSING, 5.0f},
        {6, 2, 11, QUALITY_CLIPPED, 0.0f},
        {0, 0, 12, QUALITY_VALID, -0.0f},
        {1, 0, 12, QUALITY_VALID, 0.0f},
        {2, 4, 351, QUALITY_VALID, -3e38f},  // line 4 holds no flag
        {5, 4, 100, QUALITY_VALID, nan},
    };
    for (const mark& m : marks) {
      quality.at(m.s, m.l, m.b) = m.flag;
      frame.at(label.x_offset + m.s, label.z_offset + m.l, m.b) = m.value;
    }
    // Band 20 holds no value until line 2; band 21, when `empty`, none at all.
    for (int l = 0; l < label.swath_height; ++l) {
      for (int s = 0; s < label.swath_width; ++s) {
        if (l < 2) quality.at(s, l, 20) = QUALITY_NULL;
        if (empty) quality.at(s, l, 21) = QUALITY_MISSING;
      }
    }

    const std::vector<band_statistics> bands = statistics_of(frame, label, quality);
    ASSERT_EQ(bands.size(), static_cast<std::size_t>(FRAME_BANDS));
    const auto bits = [](double x) {
      std::uint64_t b;
      std::memcpy(&b, &x, sizeof b);
      return b;
    };
    for (int b = 0; b < FRAME_BANDS; ++b) {
      SCOPED_TRACE(b);
      const band_statistics want = one_band(frame, label, quality, b);
      const band_statistics& got = bands[static_cast<std::size_t>(b)];
      EXPECT_EQ(got.valid, want.valid);
      EXPECT_EQ(got.clipped, want.clipped);
      EXPECT_EQ(got.null, want.null);
      EXPECT_EQ(got.saturated, want.saturated);
      EXPECT_EQ(got.missing, want.missing);
      EXPECT_EQ(got.not_finite, want.not_finite);
      EXPECT_EQ(bits(got.least), bits(want.least));
      EXPECT_EQ(bits(got.greatest), bits(want.greatest));
      EXPECT_EQ(bits(got.mean), bits(want.mean));
      EXPECT_EQ(bits(got.deviation), bits(want.deviation));
    }
    EXPECT_EQ(bands[8].not_finite, 2);
    EXPECT_EQ(bands[20].valid, 3 * label.swath_width);
    EXPECT_EQ(bands[21].valid, empty ? 0 : label.swath_width * label.swath_height);
    EXPECT_EQ(bands[11].clipped, 1);
  }
}

}  // namespace
}  // namespace lamina
