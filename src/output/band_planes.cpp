#include "output/band_planes.h"

#include <algorithm>
#include <limits>

namespace lamina {

// A transpose, done a few bands and samples at a time so that the positions
// read and the plane rows written stay in the cache.
band_planes::band_planes(const spectral_frame& frame, const cube_label& label)
    : values_(PLANE_STRIDE * FRAME_BANDS) {
  if (label.swath_width < FRAME_SAMPLES || label.swath_height < FRAME_LINES) {
    std::fill(values_.begin(), values_.end(), std::numeric_limits<float>::quiet_NaN());
  }
  constexpr int SAMPLE_BLOCK = 8;
  const int last_sample = label.x_offset + label.swath_width;
  for (int first = 0; first < FRAME_BANDS; first += BAND_TILE) {
    const int count = std::min(BAND_TILE, FRAME_BANDS - first);
    float* tile = values_.data() + static_cast<std::size_t>(first) * PLANE_STRIDE;
    for (int block = label.x_offset; block < last_sample; block += SAMPLE_BLOCK) {
      const int block_end = std::min(block + SAMPLE_BLOCK, last_sample);
      for (int l = label.z_offset; l < label.z_offset + label.swath_height; ++l) {
        float* line = tile + static_cast<std::size_t>(l) * FRAME_SAMPLES;
        for (int s = block; s < block_end; ++s) {
          const float* bands = frame.bands_at(s, l) + first;
          for (int k = 0; k < count; ++k) line[static_cast<std::size_t>(k) * PLANE_STRIDE + s] = bands[k];
        }
      }
    }
  }
}

}  // namespace lamina
