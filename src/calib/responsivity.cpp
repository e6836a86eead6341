/*
 * Corrects the VIS and IR bands with the responsivity values, the exposure and the scale factor.
 * Each function loads its own file in frame order, returns the block's outcome if that fails, and
 * otherwise rewrites its bands at every position, inside the swath or not.
 */
#include "calib/responsivity.h"

#include "calib/block_walk.h"

namespace lamina {

stage_outcome apply_vis_responsivity(spectral_frame& frame, const cube_label& label, float scale_factor,
                                     calib_source& calib, unsigned threads) {
  const calib_block block = calib.load_frame_order(calib_file::vis_perf);
  if (block.status != calib_status::loaded) return stage_outcome_of(block);
  const double exposure = static_cast<double>(label.exposure_vis);
  const double scale = static_cast<double>(scale_factor);
  const double c = static_cast<double>(VIS_RESPONSIVITY_SCALE);
  for_each_frame_value(frame, *block.values, {0, VIS_BANDS}, {0, FRAME_LINES}, {0, FRAME_SAMPLES}, threads,
                       [&](float& value, double p) {
                         // The order of the operations fixes the rounding, so regrouping the
                         // constants could change stored values.
                         value = static_cast<float>(p / exposure * static_cast<double>(value) * scale * c);
                       });
  return stage_outcome_of(block);
}

stage_outcome apply_ir_responsivity(spectral_frame& frame, const cube_label& label, float scale_factor,
                                    calib_source& calib, unsigned threads) {
  const calib_block block = calib.load_frame_order(calib_file::ir_perf);
  if (block.status != calib_status::loaded) return stage_outcome_of(block);
  // Scale 2 gives k = 0.5; with exposure 10, a value of 100 and p of 4 becomes 100 / 4 / 5 = 5.
  const double k = 1.0 / static_cast<double>(scale_factor);
  const double exposure = static_cast<double>(label.exposure_ir);
  for_each_frame_value(frame, *block.values, {VIS_BANDS, FRAME_BANDS}, {0, FRAME_LINES}, {0, FRAME_SAMPLES},
                       threads, [&](float& value, double p) {
                         value = static_cast<float>(static_cast<double>(value) / p / (k * exposure));
                       });
  return stage_outcome_of(block);
}

}  // namespace lamina
