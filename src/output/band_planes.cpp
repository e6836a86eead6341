#include "output/band_planes.h"

#include <algorithm>
#include <limits>

namespace lamina {

// A transpose, done a few bands and samples at a time so that the positions
// read and the plane rows written stay in the cache.
band_planes::band_planes(const spectral_frame& frame, const cube_label& label, const swath_quality* quality)
    : band_planes(frame, label, quality, float_buffer(BLOCK_VALUES)) {}

band_planes::band_planes(const spectral_frame& frame, const cube_label& label, const swath_quality* quality,
                         float_buffer storage)
    : values_(storage.data() != nullptr && storage.size() >= BLOCK_VALUES ? std::move(storage)
                                                                          : float_buffer(BLOCK_VALUES)) {
  if (label.swath_width < FRAME_SAMPLES || label.swath_height < FRAME_LINES) {
    std::fill(values_.begin(), values_.end(), std::numeric_limits<float>::quiet_NaN());
  }
  constexpr int SAMPLE_BLOCK = 16;
  const int last_sample = label.x_offset + label.swath_width;
  for (int block = label.x_offset; block < last_sample; block += SAMPLE_BLOCK) {
    const int block_end = std::min(block + SAMPLE_BLOCK, last_sample);
    for (int l = label.z_offset; l < label.z_offset + label.swath_height; ++l) {
      float* line = values_.data() + static_cast<std::size_t>(l) * FRAME_SAMPLES;
      for (int first = 0; first < FRAME_BANDS; first += BAND_TILE) {
        const int count = std::min(BAND_TILE, FRAME_BANDS - first);
        float* tile = line + static_cast<std::size_t>(first) * PLANE_STRIDE;
        for (int s = block; s < block_end; ++s) {
          const float* bands = frame.bands_at(s, l) + first;
          for (int k = 0; k < count; ++k) tile[static_cast<std::size_t>(k) * PLANE_STRIDE + s] = bands[k];
        }
      }
    }
  }
  if (quality == nullptr) return;
  // No measurement, no value.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int band = 0; band < FRAME_BANDS; ++band) {
    float* plane = values_.data() + static_cast<std::size_t>(band) * PLANE_STRIDE;
    for (int l = 0; l < label.swath_height; ++l) {
      const std::uint8_t* flags = quality->data() + quality->index(0, l, band);
      float* line = plane + static_cast<std::size_t>(label.z_offset + l) * FRAME_SAMPLES + label.x_offset;
      for (int s = 0; s < label.swath_width; ++s) line[s] = (flags[s] & QUALITY_NO_DATA) != 0 ? nan : line[s];
    }
  }
}

}  // namespace lamina
