#include "calib/flatfield.h"

namespace lamina {

void apply_vis_flatfield(spectral_frame& frame, const cube_label& label, calibration_source& calib,
                         console& out) {
  const bool normal = contains(label.sampling_mode_vis, NORMAL_MODE);
  const int plane = normal ? FRAME_SAMPLES : 192;
  const window_origin origin = normal ? window_origin{0, 0} : vis_hires_origin(label);
  if (!window_fits(origin.sample, FRAME_SAMPLES, plane) || !window_fits(origin.line, FRAME_LINES, plane)) {
    return;  // only a label placed outside the frame gets here
  }
  const calib_block block = calib.load(normal ? calib_file::vis_flatfield : calib_file::vis_hires_flatfield);
  if (!report_unloaded(block, "VIS flatfielding", out)) return;

  const block_layout window = {origin.line * plane + origin.sample, std::ptrdiff_t{plane} * plane, plane};
  for_each_frame_value(
      frame, *block.values, window, {0, VIS_BANDS}, {0, FRAME_LINES}, {0, FRAME_SAMPLES},
      [](float& value, double flat) { value = static_cast<float>(static_cast<double>(value) * flat); });
}

void apply_ir_flatfield(spectral_frame& frame, const cube_label& label, calibration_source& calib,
                        console& out) {
  const bool normal = contains(label.sampling_mode_ir, NORMAL_MODE);
  if (!normal && !contains(label.sampling_mode_ir, HIRES_MODE)) return;
  const int w = label.swath_width;
  const int h = label.swath_height;
  const int file_samples = normal ? FRAME_SAMPLES : 128;
  // File sample of the swath's first sample.
  const std::int64_t first = normal ? label.x_offset : w / 2 + 2 * std::int64_t{label.x_offset};
  if (!window_fits(label.z_offset, h, FRAME_LINES) || !window_fits(label.x_offset, w, FRAME_SAMPLES) ||
      !window_fits(first, w, file_samples)) {
    return;  // only a label placed outside the frame gets here
  }
  const calib_block block = calib.load(normal ? calib_file::ir_flatfield : calib_file::ir_hires_flatfield);
  if (!report_unloaded(block, "IR flatfielding", out)) return;

  const block_layout window = {first - label.x_offset, std::ptrdiff_t{FRAME_LINES} * file_samples,
                               file_samples};
  for_each_frame_value(
      frame, *block.values, window, {VIS_BANDS, FRAME_BANDS}, {label.z_offset, label.z_offset + h},
      {label.x_offset, label.x_offset + w},
      [](float& value, double flat) { value = static_cast<float>(static_cast<double>(value) / flat); });
}

}  // namespace lamina
