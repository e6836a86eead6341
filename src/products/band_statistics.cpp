#include "products/band_statistics.h"

#include <algorithm>
#include <cmath>

namespace lamina {

std::vector<band_statistics> statistics_of(const spectral_frame& frame, const cube_label& label,
                                           const swath_quality& quality) {
  std::vector<band_statistics> bands(FRAME_BANDS);
  // Sums of the values less a shift (the band's first valid value), so that
  // the variance keeps its digits when the values lie far from 0.
  std::vector<double> shift(FRAME_BANDS, 0.0), sum(FRAME_BANDS, 0.0), squares(FRAME_BANDS, 0.0);
  // Position by position, a position's bands lie together in the frame.
  // Their flags lie a band's swath apart in the quality: each line's are
  // gathered first, position by position, so that the loop over the bands
  // reads them in order rather than each from another page (whose lines all
  // fall into the same few sets of the cache).
  const auto width = static_cast<std::size_t>(std::max(label.swath_width, 0));
  std::vector<std::uint8_t> line_flags(width * FRAME_BANDS);
  for (int l = 0; l < label.swath_height; ++l) {
    for (int b = 0; b < FRAME_BANDS; ++b) {
      const std::uint8_t* row = quality.data() + quality.index(0, l, b);
      for (std::size_t s = 0; s < width; ++s)
        line_flags[s * FRAME_BANDS + static_cast<std::size_t>(b)] = row[s];
    }
    for (int s = 0; s < label.swath_width; ++s) {
      const float* values = frame.bands_at(label.x_offset + s, label.z_offset + l);
      const std::uint8_t* flags = line_flags.data() + static_cast<std::size_t>(s) * FRAME_BANDS;
      for (int b = 0; b < FRAME_BANDS; ++b) {
        const auto at = static_cast<std::size_t>(b);
        band_statistics& band = bands[at];
        const std::uint8_t flag = flags[at];
        if ((flag & QUALITY_NO_DATA) != 0) {
          band.null += (flag & QUALITY_NULL) != 0;
          band.saturated += (flag & (QUALITY_LOW_SATURATION | QUALITY_HIGH_SATURATION)) != 0;
          band.missing += (flag & QUALITY_MISSING) != 0;
          continue;
        }
        const double value = values[b];
        if (!std::isfinite(value)) {
          ++band.not_finite;
          continue;
        }
        if (band.valid == 0) {
          shift[at] = value;
          band.least = band.greatest = value;
        }
        ++band.valid;
        band.clipped += (flag & QUALITY_CLIPPED) != 0;
        band.least = std::min(band.least, value);
        band.greatest = std::max(band.greatest, value);
        const double offset = value - shift[at];
        sum[at] += offset;
        squares[at] += offset * offset;
      }
    }
  }
  for (std::size_t at = 0; at < bands.size(); ++at) {
    band_statistics& band = bands[at];
    if (band.valid == 0) continue;
    const double n = band.valid;
    band.mean = shift[at] + sum[at] / n;
    band.deviation = std::sqrt(std::max(0.0, (squares[at] - sum[at] * sum[at] / n) / n));
  }
  return bands;
}

}  // namespace lamina
