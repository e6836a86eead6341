/*
 * Multiplies the VIS bands and divides the IR bands by their flat-field values, in place. Both
 * functions pick a file from the sampling mode, test that the needed window fits, load the block
 * and walk the frame with a small per-value function. The tests come before the load, so a swath
 * outside the frame costs no file read.
 */
#include "calib/flatfield.h"

#include "calib/block_walk.h"
#include "calib/calib_window.h"

namespace lamina {

stage_outcome apply_vis_flatfield(spectral_frame& frame, const cube_label& label, calib_source& calib,
                                  unsigned threads) {
  const bool normal = contains(label.sampling_mode_vis, NORMAL_MODE);
  const int grid = normal ? FRAME_SAMPLES : VIS_HIRES_GRID;
  // The normal file matches the frame position for position, so its origin is 0, 0 and the test
  // below passes.
  const window_origin origin = normal ? window_origin{0, 0} : vis_hires_origin(label);
  if (!window_inside(origin, grid)) return stage_not_needed();  // a swath outside the frame
  const calib_block block = calib.load(normal ? calib_file::vis_flatfield : calib_file::vis_hires_flatfield);
  if (block.status != calib_status::loaded) return stage_outcome_of(block);

  const block_layout window = {origin.line * grid + origin.sample, std::ptrdiff_t{grid} * grid, grid};
  for_each_frame_value(
      frame, *block.values, window, {0, VIS_BANDS}, {0, FRAME_LINES}, {0, FRAME_SAMPLES}, threads,
      [](float& value, double flat) { value = static_cast<float>(static_cast<double>(value) * flat); });
  return stage_outcome_of(block);
}

stage_outcome apply_ir_flatfield(spectral_frame& frame, const cube_label& label, calib_source& calib,
                                 unsigned threads) {
  const bool normal = contains(label.sampling_mode_ir, NORMAL_MODE);
  // VIS takes the high-resolution file for any mode without NORMAL_MODE; IR needs one of the two
  // names.
  if (!normal && !contains(label.sampling_mode_ir, HIRES_MODE)) return stage_not_needed();
  const int w = label.swath_width;
  const int h = label.swath_height;
  const int file_samples = normal ? FRAME_SAMPLES : IR_HIRES_SAMPLES;
  const std::int64_t first = normal ? label.x_offset : ir_hires_first_sample(label);
  if (!window_fits(label.z_offset, h, FRAME_LINES) || !window_fits(label.x_offset, w, FRAME_SAMPLES) ||
      !window_fits(first, w, file_samples)) {
    return stage_not_needed();  // a swath outside the frame
  }
  const index_range lines = {label.z_offset, label.z_offset + h};
  const index_range samples = {label.x_offset, label.x_offset + w};
  const auto divide = [](float& value, double flat) {
    value = static_cast<float>(static_cast<double>(value) / flat);
  };
  if (normal) {  // one flat-field value per frame value
    const calib_block block = calib.load_frame_order(calib_file::ir_flatfield);
    if (block.status != calib_status::loaded) return stage_outcome_of(block);
    for_each_frame_value(frame, *block.values, {VIS_BANDS, FRAME_BANDS}, lines, samples, threads, divide);
    return stage_outcome_of(block);
  }
  const calib_block block = calib.load(calib_file::ir_hires_flatfield);
  if (block.status != calib_status::loaded) return stage_outcome_of(block);

  // The walk adds the frame sample itself, so x_offset is taken off here: x_offset 16 and width 32
  // give first = 48 and offset 32, and frame sample 16 reads 32 + 16 = 48.
  const block_layout window = {first - label.x_offset, std::ptrdiff_t{FRAME_LINES} * file_samples,
                               file_samples};
  for_each_frame_value(frame, *block.values, window, {VIS_BANDS, FRAME_BANDS}, lines, samples, threads,
                       divide);
  return stage_outcome_of(block);
}

}  // namespace lamina
