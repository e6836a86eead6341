// Where the 64 x 64 frame lies in the high-resolution calibration grids.
#pragma once

#include <cstdint>

#include "cube/cube_label.h"

namespace lamina {

// First sample and line of the 64 x 64 window that the frame uses in the
// VIS high-resolution planes (192 x 192): twice the swath's centre,
//   sample 2 x (x_offset + swath_width / 2), line 2 x (z_offset + swath_height / 2)
// with integer divisions. Frame sample s, line l takes window sample s, line l.
struct window_origin {
  std::int64_t sample;
  std::int64_t line;
};

inline window_origin vis_hires_origin(const cube_label& label) {
  return {2 * (std::int64_t{label.x_offset} + label.swath_width / 2),
          2 * (std::int64_t{label.z_offset} + label.swath_height / 2)};
}

// Whether the 64 x 64 window from `origin` lies inside a `grid` x `grid`
// plane. Every label whose swath lies inside the frame passes.
inline bool window_inside(const window_origin& origin, int grid) {
  return window_fits(origin.sample, FRAME_SAMPLES, grid) && window_fits(origin.line, FRAME_LINES, grid);
}

// The IR high-resolution file sample of the swath's first sample (frame
// sample x_offset): swath_width / 2 + 2 x x_offset. Frame sample x_offset + j
// takes file sample first + j.
inline std::int64_t ir_hires_first_sample(const cube_label& label) {
  return label.swath_width / 2 + 2 * std::int64_t{label.x_offset};
}

}  // namespace lamina
