/*
 * Estimates a smooth background for each IR band from the recorded table and subtracts it from the
 * swath. The work runs in two parallel passes: one over bands, where fit_band_background fills a
 * line-by-band table, and one over lines, which reads that table across all IR bands. The second
 * pass therefore needs the first to be complete. Table lines count from the swath's first line,
 * frame lines from the frame's.
 */
#include "calib/ir_background.h"

#include <array>
#include <cmath>
#include <vector>

#include "calib/line_fit.h"
#include "platform/parallel.h"

namespace lamina {
namespace {

constexpr double WINDOW_SIGMAS = 4.0;
constexpr double FIT_OFFSET = 0.5;
constexpr double RATIO_FLOOR = 0.92;

// One value per swath line.
using per_line = std::array<float, FRAME_LINES>;

// The fitted background of one band on each of the swath's h lines (h >= 1).
per_line fit_band_background(const ir_background_table& background, int band, int h) {
  const auto raw = [&](int l) { return background.at(l, band); };
  // These starting values serve a swath of one line, for which the divisor h - 1 below would be 0:
  // a recorded 100 gives a background of 100.5.
  double slope = 0.0;
  double intercept = static_cast<double>(raw(0));
  if (h >= 2) {
    const float hf = static_cast<float>(h);
    const float reciprocal = static_cast<float>(1.0 / (h - 1));
    long long sum = 0;
    for (int l = 0; l < h; ++l) sum += raw(l);
    const float mean = static_cast<float>(static_cast<double>(sum) / static_cast<double>(hf));
    double squares = 0.0;
    for (int l = 0; l < h; ++l) {
      const double deviation = raw(l) - static_cast<double>(mean);
      squares += deviation * deviation;
    }
    const double sigma = std::sqrt(squares * static_cast<double>(reciprocal));
    // No value can lie more than (h - 1) / sqrt(h) sigmas from the mean, so, rounding aside, the
    // window drops something only from 18 lines up. For 63 lines at 100 and one at 164, the mean
    // is 101, sigma 8 and the upper end 133, so the 164 is left out.
    const double lower = static_cast<double>(mean) - WINDOW_SIGMAS * sigma;
    const double upper = static_cast<double>(mean) + WINDOW_SIGMAS * sigma;

    per_line x{};
    per_line y{};
    int accepted = 0;
    for (int l = 0; l < h; ++l) {
      const double v = raw(l);
      // The ends must count as inside: when every line holds 200, sigma is 0 and the window is
      // just [200, 200]. Accepted values keep their own line number as abscissa, so a dropped line
      // leaves a gap and does not shift the rest.
      if (lower <= v && v <= upper) {
        x[static_cast<std::size_t>(accepted)] = static_cast<float>(l);
        y[static_cast<std::size_t>(accepted)] = static_cast<float>(v);
        ++accepted;
      }
    }
    const line_fit line = fit_straight_line(x.data(), y.data(), accepted);
    slope = static_cast<double>(line.slope);
    intercept = static_cast<double>(line.intercept);
  }

  per_line fit{};
  for (int l = 0; l < h; ++l) {
    const double f = static_cast<double>(l) * slope + intercept + FIT_OFFSET;
    // In the example above the line gives about 100.5 where 164 was recorded; the ratio 0.61 is
    // under the floor, so 164 is subtracted there. A recorded 0 under a positive fit gives
    // infinity and keeps the fit.
    const double measured = raw(l);
    // Where the line falls well below the measurement, keep the measurement.
    fit[static_cast<std::size_t>(l)] =
        f / measured < RATIO_FLOOR ? static_cast<float>(measured) : static_cast<float>(f);
  }
  return fit;
}

}  // namespace

stage_outcome remove_ir_background(spectral_frame& frame, const cube_label& label,
                                   const ir_background_table& background, unsigned threads) {
  if (label.background_mode_ir == ZERO_SUB) return stage_not_needed();
  const int h = label.swath_height;
  const int w = label.swath_width;
  if (h <= 0 || w <= 0 || !window_fits(label.z_offset, h, FRAME_LINES) ||
      !window_fits(label.x_offset, w, FRAME_SAMPLES)) {
    return stage_not_needed();
  }
  // The fitted background of every IR band on every swath line, indexed as
  // the recorded table.
  std::vector<float> fitted(static_cast<std::size_t>(FRAME_LINES) * FRAME_BANDS);
  const auto fitted_line = [&fitted](int l) { return &fitted[static_cast<std::size_t>(l) * FRAME_BANDS]; };
  // Each call writes only its own band's elements of the table, so the threads need no lock.
  parallel_for(VIS_BANDS, FRAME_BANDS, threads, [&](int band) {
    const per_line fit = fit_band_background(background, band, h);
    for (int l = 0; l < h; ++l) fitted_line(l)[band] = fit[static_cast<std::size_t>(l)];
  });
  parallel_for(0, h, threads, [&](int l) {
    const float* fit = fitted_line(l);
    for (int s = 0; s < w; ++s) {
      float* values = frame.bands_at(label.x_offset + s, label.z_offset + l);
      // A select, not a branch: which values fall below their background
      // is beyond any prediction.
      for (int band = VIS_BANDS; band < FRAME_BANDS; ++band) {
        const double d = static_cast<double>(values[band]) - static_cast<double>(fit[band]);
        values[band] = static_cast<float>(d < 0.0 ? 0.0 : d);
      }
    }
  });
  return {stage_status::ran, {}, 0};
}

}  // namespace lamina
