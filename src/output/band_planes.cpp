#include "output/band_planes.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace lamina {

namespace {

// Bands [first, first + count) of the frame's swath, each into its plane:
// band first + k's at planes + k * stride, laid out as band_planes::plane
// gives it; NaN where the core's quality says no measurement. Positions
// outside the swath are left as they are. A transpose, done BAND_TILE
// bands and a few samples at a time, so that the positions read and the
// plane rows written stay in the cache.
void fill_planes(const spectral_frame& frame, const cube_label& label, const swath_quality* quality,
                 int first, int count, float* planes, std::size_t stride) {
  constexpr int SAMPLE_BLOCK = 16;
  const int last_sample = label.x_offset + label.swath_width;
  const int last_band = first + count;
  for (int tile_first = first; tile_first < last_band; tile_first += BAND_TILE) {
    const int tile_count = std::min(BAND_TILE, last_band - tile_first);
    float* tile = planes + static_cast<std::size_t>(tile_first - first) * stride;
    for (int block = label.x_offset; block < last_sample; block += SAMPLE_BLOCK) {
      const int block_end = std::min(block + SAMPLE_BLOCK, last_sample);
      for (int l = label.z_offset; l < label.z_offset + label.swath_height; ++l) {
        float* line = tile + static_cast<std::size_t>(l) * FRAME_SAMPLES;
        for (int s = block; s < block_end; ++s) {
          const float* bands = frame.bands_at(s, l) + tile_first;
          // Each position gives one cache line in 22 to a tile, which the
          // hardware prefetcher does not foresee: fetched a few lines ahead.
          __builtin_prefetch(bands + 4 * FRAME_BANDS);
          for (int k = 0; k < tile_count; ++k) line[static_cast<std::size_t>(k) * stride + s] = bands[k];
        }
      }
    }
  }
  if (quality == nullptr) return;
  // No measurement, no value.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int band = first; band < last_band; ++band) {
    float* plane = planes + static_cast<std::size_t>(band - first) * stride;
    for (int l = 0; l < label.swath_height; ++l) {
      const std::uint8_t* flags = quality->data() + quality->index(0, l, band);
      float* line = plane + static_cast<std::size_t>(label.z_offset + l) * FRAME_SAMPLES + label.x_offset;
      for (int s = 0; s < label.swath_width; ++s) line[s] = (flags[s] & QUALITY_NO_DATA) != 0 ? nan : line[s];
    }
  }
}

bool whole_frame(const cube_label& label) {
  return label.swath_width >= FRAME_SAMPLES && label.swath_height >= FRAME_LINES;
}

}  // namespace

band_planes::band_planes(const spectral_frame& frame, const cube_label& label, const swath_quality* quality)
    : band_planes(frame, label, quality, float_buffer(BLOCK_VALUES)) {}

band_planes::band_planes(const spectral_frame& frame, const cube_label& label, const swath_quality* quality,
                         float_buffer storage)
    : values_(storage.data() != nullptr && storage.size() >= BLOCK_VALUES ? std::move(storage)
                                                                          : float_buffer(BLOCK_VALUES)) {
  if (!whole_frame(label)) std::fill(values_.begin(), values_.end(), std::numeric_limits<float>::quiet_NaN());
  fill_planes(frame, label, quality, 0, FRAME_BANDS, values_.data(), PLANE_STRIDE);
}

band_tiles::band_tiles(const spectral_frame& frame, const cube_label& label, const swath_quality* quality)
    : frame_(frame), label_(label), quality_(quality), values_(band_planes::PLANE_STRIDE * BAND_TILE) {
  if (!whole_frame(label)) std::fill(values_.begin(), values_.end(), std::numeric_limits<float>::quiet_NaN());
}

const float* band_tiles::plane(int band) {
  const int first = band / BAND_TILE * BAND_TILE;
  if (first != first_) {
    fill_planes(frame_, label_, quality_, first, std::min(BAND_TILE, FRAME_BANDS - first), values_.data(),
                band_planes::PLANE_STRIDE);
    first_ = first;
  }
  return values_.data() + static_cast<std::size_t>(band - first) * band_planes::PLANE_STRIDE;
}

}  // namespace lamina
