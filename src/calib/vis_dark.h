// VIS dark current subtraction, for cubes whose VIS background mode is
// "ZERO_SUB" (quoted, the whole text):
//   dark(i, j) = exposure_vis x coefficient(j, i) + constant(j, i)
//   v' = v - dark(i0 + s, j)  when that is above 0, else 0
// for every VIS band j and all 64 x 64 frame positions, inside the swath and
// outside it. The model holds a constant plane and a coefficient plane of
// 96 bands x P detector positions: P = 192 when the VIS sampling mode
// contains "HI-RES" (window origin i0 = 2 x (x_offset + swath_width / 2)),
// else 64 (i0 = 0). The dark current is the same on every line.
// A model file that is missing or short gives an all-zero model: values
// stay, except that those of 0 or below (or NaN) become 0.
#pragma once

#include <vector>

#include "calib/stage_outcome.h"
#include "cube/frame.h"

namespace lamina {

// The dark current of each position i and VIS band j for `exposure`, from the
// 2 x 96 x `positions` model values: element i x 96 + j.
std::vector<float> build_vis_dark_frame(const float* model, int positions, float exposure);

// Ran, or not opened / too short (with the zero model subtracted), or not
// needed.
stage_outcome subtract_vis_dark(spectral_frame& frame, const cube_label& label, calib_source& calib,
                                unsigned threads = 1);

}  // namespace lamina
