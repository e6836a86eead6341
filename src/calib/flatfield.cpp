#include "calib/flatfield.h"

namespace lamina {

void apply_vis_flatfield(spectral_frame& frame, const cube_label& label, calibration_source& calib,
                         console& out) {
  const bool normal = contains(label.sampling_mode_vis, NORMAL_MODE);
  const int plane = normal ? FRAME_SAMPLES : 192;
  const window_origin origin = normal ? window_origin{0, 0} : vis_hires_origin(label);
  if (!window_fits(origin.sample, FRAME_SAMPLES, plane) ||
      !window_fits(origin.line, FRAME_LINES, plane)) {
    return;  // only a label placed outside the frame gets here
  }
  const calib_block block =
      calib.load(normal ? calib_file::vis_flatfield : calib_file::vis_hires_flatfield);
  if (!report_unloaded(block, "VIS flatfielding", out)) return;

  const std::vector<float>& flat = *block.values;
  for (int b = 0; b < VIS_BANDS; ++b) {
    for (int l = 0; l < FRAME_LINES; ++l) {
      const float* row = &flat[(static_cast<std::size_t>(b) * plane +
                                static_cast<std::size_t>(origin.line + l)) * plane +
                               static_cast<std::size_t>(origin.sample)];
      for (int s = 0; s < FRAME_SAMPLES; ++s) {
        float& value = frame.at(s, l, b);
        value = static_cast<float>(static_cast<double>(value) * static_cast<double>(row[s]));
      }
    }
  }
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

  const std::vector<float>& flat = *block.values;
  for (int b = VIS_BANDS; b < FRAME_BANDS; ++b) {
    for (int l = label.z_offset; l < label.z_offset + h; ++l) {
      const float* row = &flat[(static_cast<std::size_t>(b) * FRAME_LINES + static_cast<std::size_t>(l)) *
                                   static_cast<std::size_t>(file_samples) +
                               static_cast<std::size_t>(first)];
      for (int j = 0; j < w; ++j) {
        float& value = frame.at(label.x_offset + j, l, b);
        value = static_cast<float>(static_cast<double>(value) / static_cast<double>(row[j]));
      }
    }
  }
}

}  // namespace lamina
