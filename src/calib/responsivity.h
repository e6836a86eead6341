// Responsivity ("quantum efficiency") correction of all 64 x 64 positions
// with the channel's exposure and the run's scale factor, P[b][l][s] from
// "vis_perf.qub" or "ir_perf.qub" (352 bands each; each stage uses its own):
//   VIS, bands 0 to 95:   v' = ((P / exposure_vis) x v) x scale x C,
//                         C = 1e-7 at its float32 value
//   IR, bands 96 to 351:  v' = (v / P) / (k x exposure_ir), k = 1 / scale
// evaluated left to right in double, stored once as float32. Zeros follow
// IEEE arithmetic. A file that is missing or short leaves the channel as it
// is.
#pragma once

#include "calib/stage_outcome.h"
#include "cube/frame.h"

namespace lamina {

constexpr float VIS_RESPONSIVITY_SCALE = 1e-7f;

stage_outcome apply_vis_responsivity(spectral_frame& frame, const cube_label& label, float scale_factor,
                                     calib_source& calib, unsigned threads = 1);

stage_outcome apply_ir_responsivity(spectral_frame& frame, const cube_label& label, float scale_factor,
                                    calib_source& calib, unsigned threads = 1);

}  // namespace lamina
