#include "products/band_statistics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

namespace lamina {

namespace {

constexpr std::size_t BANDS = FRAME_BANDS;

// Whether `count` bytes are all 0. Read whole, without an early return, so
// that the loop runs on vectors.
bool all_zero(const std::uint8_t* bytes, std::size_t count) {
  unsigned any = 0;
  for (std::size_t i = 0; i < count; ++i) any |= bytes[i];
  return any == 0;
}

// Whether a position's values are all finite, read the same way. A float is
// infinite or NaN when its exponent bits are all set; adding the exponent's
// lowest bit to them then carries into the sign bit, and only then.
bool all_finite(const float* values) {
  std::uint32_t carries = 0;
  for (std::size_t b = 0; b < BANDS; ++b) {
    std::uint32_t bits;
    std::memcpy(&bits, values + b, sizeof bits);
    carries |= (bits & 0x7F800000u) + 0x00800000u;
  }
  return (carries & 0x80000000u) == 0;
}

// The running figures of every band, each figure in an array of its own.
struct band_sums {
  std::array<band_statistics, BANDS> counts{};  // all but the figures of values below
  // Sums of the values less a shift (the band's first valid value), so that
  // the variance keeps its digits when the values lie far from 0.
  std::array<double, BANDS> least{}, greatest{}, shift{}, sum{}, squares{};
  // Positions taken by add_plain(): valid in every band, not yet counted.
  int plain = 0;
  // Whether every band has taken a value (and so has its shift).
  bool all_started = false;

  // Any position.
  void add(const float* values, const std::uint8_t* flags) {
    for (std::size_t b = 0; b < BANDS; ++b) {
      band_statistics& band = counts[b];
      const std::uint8_t flag = flags[b];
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
        shift[b] = value;
        least[b] = greatest[b] = value;
      }
      ++band.valid;
      band.clipped += (flag & QUALITY_CLIPPED) != 0;
      least[b] = std::min(least[b], value);
      greatest[b] = std::max(greatest[b], value);
      const double offset = value - shift[b];
      sum[b] += offset;
      squares[b] += offset * offset;
    }
    if (!all_started) {
      all_started = std::all_of(counts.begin(), counts.end(),
                                [](const band_statistics& band) { return band.valid > 0; });
    }
  }
  // A position of finite values and valid flags, once every band has started: what
  // add() does with such a position, without its tests.
  void add_plain(const float* values) {
    ++plain;
    for (std::size_t b = 0; b < BANDS; ++b) {
      const double value = values[b];
      least[b] = std::min(least[b], value);
      greatest[b] = std::max(greatest[b], value);
      const double offset = value - shift[b];
      sum[b] += offset;
      squares[b] += offset * offset;
    }
  }
};

}  // namespace

std::vector<band_statistics> statistics_of(const spectral_frame& frame, const cube_label& label,
                                           const swath_quality& quality) {
  auto sums = std::make_unique<band_sums>();
  // Position by position, a position's bands lie together in the frame.
  // Their flags lie a band's swath apart in the quality: each line's are
  // gathered first, position by position, so that the loop over the bands
  // reads them in order rather than each from another page (whose lines all
  // fall into the same few sets of the cache).
  const auto width = static_cast<std::size_t>(std::max(label.swath_width, 0));
  std::vector<std::uint8_t> line_flags(width * FRAME_BANDS);
  const std::array<std::uint8_t, BANDS> no_flags{};  // a position's flags on a line of valid ones
  for (int l = 0; l < label.swath_height; ++l) {
    // A line whose flags are all valid (the most) needs them not gathered.
    bool line_valid = true;
    for (int b = 0; b < FRAME_BANDS; ++b)
      line_valid &= all_zero(quality.data() + quality.index(0, l, b), width);
    if (!line_valid) {
      for (int b = 0; b < FRAME_BANDS; ++b) {
        const std::uint8_t* row = quality.data() + quality.index(0, l, b);
        for (std::size_t s = 0; s < width; ++s)
          line_flags[s * FRAME_BANDS + static_cast<std::size_t>(b)] = row[s];
      }
    }
    for (int s = 0; s < label.swath_width; ++s) {
      const float* values = frame.bands_at(label.x_offset + s, label.z_offset + l);
      const std::uint8_t* flags = line_flags.data() + static_cast<std::size_t>(s) * FRAME_BANDS;
      // Each band takes the value without a test where all are finite and
      // valid, once every band has its shift.
      if (sums->all_started && all_finite(values) && (line_valid || all_zero(flags, BANDS)))
        sums->add_plain(values);
      else
        sums->add(values, line_valid ? no_flags.data() : flags);
    }
  }
  std::vector<band_statistics> bands(sums->counts.begin(), sums->counts.end());
  for (std::size_t at = 0; at < bands.size(); ++at) {
    band_statistics& band = bands[at];
    band.valid += sums->plain;
    if (band.valid == 0) continue;
    band.least = sums->least[at];
    band.greatest = sums->greatest[at];
    const double n = band.valid;
    band.mean = sums->shift[at] + sums->sum[at] / n;
    band.deviation = std::sqrt(std::max(0.0, (sums->squares[at] - sums->sum[at] * sums->sum[at] / n) / n));
  }
  return bands;
}

}  // namespace lamina
