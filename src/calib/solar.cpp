/*
 * Divides each frame value by the scaled solar value at the same band and position, and leaves the
 * frame alone when the file did not load.
 */
#include "calib/solar.h"

#include "calib/block_walk.h"

namespace lamina {

stage_outcome divide_solar_spectrum(spectral_frame& frame, calib_source& calib, unsigned threads) {
  const calib_block block = calib.load_frame_order(calib_file::solar);
  if (block.status != calib_status::loaded) return stage_outcome_of(block);
  const double scale = static_cast<double>(SOLAR_SCALE);
  for_each_frame_value(frame, *block.values, {0, FRAME_BANDS}, {0, FRAME_LINES}, {0, FRAME_SAMPLES}, threads,
                       [scale](float& value, double solar) {
                         // With solar 4, a value of 2 becomes about 5e11.
                         value = static_cast<float>(static_cast<double>(value) / (solar * scale));
                       });
  return stage_outcome_of(block);
}

}  // namespace lamina
