// The calibrated frame band by band: each band a 64 x 64 plane, sample
// fastest, then line, NaN at every position outside the swath and, given
// the core's quality, at every position whose core sample was no
// measurement (the label's NULL, a saturation code, or missing). The frame
// keeps a position's bands together, as the calibration wants them; the
// pictures, the viewer's data and the ENVI cube want each band whole, so
// they read these planes, and a FITS image, which takes each band once,
// reads them a tile of bands at a time (band_tiles).
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "cube/cube_label.h"
#include "cube/frame.h"
#include "cube/quality.h"
#include "platform/float_buffer.h"

namespace lamina {

class band_planes {
 public:
  static constexpr std::size_t PLANE_VALUES = static_cast<std::size_t>(FRAME_SAMPLES) * FRAME_LINES;
  // Planes lie a cache line further apart than their size: a position's
  // bands, written one to each plane, would otherwise all fall in one cache
  // set.
  static constexpr std::size_t PLANE_STRIDE = PLANE_VALUES + 16;

  band_planes(const spectral_frame& frame, const cube_label& label, const swath_quality* quality = nullptr);
  // The same, in `storage` where it is large enough: the block an earlier
  // cube's planes gave back (release). Megabytes of fresh memory cost each
  // cube more in first touches than the transpose itself; a block used
  // before is already in place.
  band_planes(const spectral_frame& frame, const cube_label& label, const swath_quality* quality,
              float_buffer storage);

  // Gives the planes' block back, for the next cube's planes.
  float_buffer release() && { return std::move(values_); }

  // Band `band`'s plane: the value at (sample, line) is plane(band)[line *
  // FRAME_SAMPLES + sample].
  const float* plane(int band) const {
    return values_.data() + static_cast<std::size_t>(band) * PLANE_STRIDE;
  }

 private:
  static constexpr std::size_t BLOCK_VALUES = PLANE_STRIDE * FRAME_BANDS;
  float_buffer values_;
};

// The same planes a few bands at a time, for a writer that takes the bands
// in order, each once: BAND_TILE planes that stay in the cache, where the
// megabytes of band_planes would go out to memory and come back.
class band_tiles {
 public:
  // Keeps references to its arguments.
  band_tiles(const spectral_frame& frame, const cube_label& label, const swath_quality* quality = nullptr);

  // Band `band`'s plane, laid out as band_planes::plane gives it; it holds
  // until a band of another tile is asked for.
  const float* plane(int band);

 private:
  const spectral_frame& frame_;
  const cube_label& label_;
  const swath_quality* quality_;
  int first_ = -1;  // the tile's first band
  std::vector<float> values_;
};

}  // namespace lamina
