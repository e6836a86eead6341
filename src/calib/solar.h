// Solar spectrum division of every value of the frame, all 352 bands and
// 64 x 64 positions, by the "solar.qub" value S[b][l][s]:
//   v' = v / (S x SOLAR_SCALE),  SOLAR_SCALE = 1e-12 at its float32 value
// with the product (exact) and the quotient in double, stored as float32.
// A solar value of 0 gives an infinity (NaN for 0 / 0). A file that is
// missing, or shorter than its label and 352 x 64 x 64 values, leaves the
// frame as it is.
#pragma once

#include "calib/stage_outcome.h"
#include "cube/frame.h"

namespace lamina {

constexpr float SOLAR_SCALE = 1e-12f;

stage_outcome divide_solar_spectrum(spectral_frame& frame, calib_source& calib, unsigned threads = 1);

}  // namespace lamina
