// What each band of a calibrated cube holds over its swath: how many
// positions hold a measured value and how many hold none, by reason, and
// the least, greatest, mean and standard deviation of the calibrated values
// of those that do. A value that is no measurement (the core's NULL, a
// saturation code, a missing sample) or not finite (a division by zero in
// the chain) is left out; a negative count read as 0 is a measurement of
// 0 counts, kept, and counted as clipped.
#pragma once

#include <vector>

#include "cube/cube_label.h"
#include "cube/frame.h"
#include "cube/quality.h"

namespace lamina {

struct band_statistics {
  int valid = 0;       // positions whose value is finite and measured
  int clipped = 0;     // of those, the negative counts read as 0
  int null = 0;        // the label's NULL
  int saturated = 0;   // a low or high saturation code
  int missing = 0;     // beyond the end of a core cut short
  int not_finite = 0;  // measured, but the chain made it infinite or NaN
  // Of the valid values; 0 when there is none.
  double least = 0.0;
  double greatest = 0.0;
  double mean = 0.0;
  double deviation = 0.0;  // the standard deviation (of the population)
};

// The statistics of bands 0 to 351 over `label`'s swath.
std::vector<band_statistics> statistics_of(const spectral_frame& frame, const cube_label& label,
                                           const swath_quality& quality);

}  // namespace lamina
