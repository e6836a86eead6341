/*
 * Computes a dark level for each detector position and VIS band, then subtracts it from the frame
 * with a floor of zero. The subtraction goes ahead even when the model did not load, and the
 * returned outcome still carries the load's failure.
 */
#include "calib/vis_dark.h"

#include "calib/calib_window.h"
#include "platform/parallel.h"

namespace lamina {

std::vector<float> build_vis_dark_frame(const float* model, int positions, float exposure) {
  const std::size_t plane = static_cast<std::size_t>(VIS_BANDS) * static_cast<std::size_t>(positions);
  std::vector<float> dark(plane);
  for (int i = 0; i < positions; ++i) {
    for (int j = 0; j < VIS_BANDS; ++j) {
      // The model runs band by band, the result position by position, so that one position's bands
      // lie together. With 64 positions, i = 3 and j = 2 read the constant at 131 and the
      // coefficient at 6144 + 131 = 6275, and write element 290.
      const std::size_t at = static_cast<std::size_t>(j) * positions + i;
      dark[static_cast<std::size_t>(i) * VIS_BANDS + j] = static_cast<float>(
          static_cast<double>(exposure) * model[plane + at] + static_cast<double>(model[at]));
    }
  }
  return dark;
}

stage_outcome subtract_vis_dark(spectral_frame& frame, const cube_label& label, calib_source& calib,
                                unsigned threads) {
  if (label.background_mode_vis != ZERO_SUB) return stage_not_needed();
  const bool hires = contains(label.sampling_mode_vis, HIRES_MODE);
  const int positions = hires ? VIS_HIRES_GRID : FRAME_SAMPLES;
  const window_origin origin = hires ? vis_hires_origin(label) : window_origin{0, 0};
  if (!window_inside(origin, positions)) return stage_not_needed();  // a swath outside the frame

  const calib_file model_file = hires ? calib_file::vis_hires_dark_model : calib_file::vis_lowres_dark_model;
  const calib_block model = calib.load(model_file);
  // Stays empty when the model loaded; otherwise it stands in with the full two planes that
  // build_vis_dark_frame reads.
  const std::vector<float> zero_model(model.values ? 0 : layout_of(model_file).value_count(), 0.0f);
  const std::vector<float> dark = build_vis_dark_frame(
      model.values ? model.values->data() : zero_model.data(), positions, label.exposure_vis);

  parallel_for(0, FRAME_SAMPLES, threads, [&](int s) {
    // One row serves all lines of a sample, which is why the threads divide the samples. In high
    // resolution, x_offset 0 and width 64 start the window at position 64.
    const float* dark_row = &dark[static_cast<std::size_t>(origin.sample + s) * VIS_BANDS];
    for (int l = 0; l < FRAME_LINES; ++l) {
      float* values = frame.bands_at(s, l);
      for (int b = 0; b < VIS_BANDS; ++b) {
        const double d = static_cast<double>(values[b]) - static_cast<double>(dark_row[b]);
        values[b] = d > 0.0 ? static_cast<float>(d) : 0.0f;
      }
    }
  });
  return stage_outcome_of(model);
}

}  // namespace lamina
