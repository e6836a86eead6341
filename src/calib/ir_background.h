// IR background removal, unless the IR background mode is "ZERO_SUB"
// (quoted, the whole text). For each IR band, over the swath's h lines:
//   mean and sigma (divisor h - 1) of the recorded background values;
//   a straight line fitted to the values within mean +- 4 sigma (ends
//   included);
//   fit(l) = l x slope + intercept + 0.5, or the recorded value where
//   fit(l) / recorded < 0.92;
//   v' = v - fit(l) inside the swath, clamped at 0 (NaN passes).
// A swath of one line takes its recorded value + 0.5 as the line; a swath of
// no line or no sample is left as it is. Reads no file.
#pragma once

#include "calib/stage_outcome.h"
#include "cube/frame.h"

namespace lamina {

// Ran, or not needed (IR background mode "ZERO_SUB", or no swath).
stage_outcome remove_ir_background(spectral_frame& frame, const cube_label& label,
                                   const ir_background_table& background, unsigned threads = 1);

}  // namespace lamina
