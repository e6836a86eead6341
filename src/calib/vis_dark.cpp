#include "calib/vis_dark.h"

namespace lamina {

std::vector<float> build_vis_dark_frame(const std::vector<float>& model, int positions, float exposure) {
  const std::size_t plane = static_cast<std::size_t>(VIS_BANDS) * static_cast<std::size_t>(positions);
  std::vector<float> dark(plane);
  for (int i = 0; i < positions; ++i) {
    for (int j = 0; j < VIS_BANDS; ++j) {
      const std::size_t at = static_cast<std::size_t>(j) * positions + i;
      dark[static_cast<std::size_t>(i) * VIS_BANDS + j] = static_cast<float>(
          static_cast<double>(exposure) * model[plane + at] + static_cast<double>(model[at]));
    }
  }
  return dark;
}

void subtract_vis_dark(spectral_frame& frame, const cube_label& label, calibration_source& calib,
                       console& out) {
  if (label.background_mode_vis != ZERO_SUB) return;
  const bool hires = contains(label.sampling_mode_vis, HIRES_MODE);
  const int positions = hires ? VIS_DARK_HIRES_POSITIONS : VIS_DARK_POSITIONS;
  const window_origin origin = hires ? vis_hires_origin(label) : window_origin{0, 0};
  if (!window_fits(origin.sample, FRAME_SAMPLES, positions) ||
      !window_fits(origin.line, FRAME_LINES, positions)) {
    return;  // only a label placed outside the frame gets here
  }

  const calib_file model_file = hires ? calib_file::vis_hires_dark_model : calib_file::vis_lowres_dark_model;
  const calib_block model = calib.load(model_file);
  if (model.status != calib_status::loaded) {
    out.print("ERROR: %s could not be %s! VIS dark current subtraction not done\n", model.path.c_str(),
              model.status == calib_status::not_opened ? "opened" : "read");
  }
  const std::vector<float> dark = build_vis_dark_frame(
      model.values ? *model.values : std::vector<float>(layout_of(model_file).value_count), positions,
      label.exposure_vis);

  for (int s = 0; s < FRAME_SAMPLES; ++s) {
    const float* dark_row = &dark[static_cast<std::size_t>(origin.sample + s) * VIS_BANDS];
    for (int l = 0; l < FRAME_LINES; ++l) {
      for (int b = 0; b < VIS_BANDS; ++b) {
        float& value = frame.at(s, l, b);
        const double d = static_cast<double>(value) - static_cast<double>(dark_row[b]);
        value = d > 0.0 ? static_cast<float>(d) : 0.0f;
      }
    }
  }
}

}  // namespace lamina
