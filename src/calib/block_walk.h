// The walk that pairs each frame value with its calibration block value.
#pragma once

#include <cstddef>

#include "cube/frame.h"
#include "platform/float_buffer.h"
#include "platform/parallel.h"

namespace lamina {

// [first, last)
struct index_range {
  int first;
  int last;
};

// Where a calibration block holds the value for frame band b, line l,
// sample s: at offset + b x band_stride + l x line_stride + s.
struct block_layout {
  std::ptrdiff_t offset;
  std::ptrdiff_t band_stride;
  std::ptrdiff_t line_stride;
};

// Calls apply(value, c) for every frame value in the given bands, lines and
// samples, c being the double of its block value. The frame keeps the bands
// of a position together and the block the samples of a line, so the walk
// goes by tiles of bands to read both a cache line at a time. The lines are
// shared out among `threads` threads.
template <typename Apply>
void for_each_frame_value(spectral_frame& frame, const float_buffer& block, const block_layout& layout,
                          index_range bands, index_range lines, index_range samples, unsigned threads,
                          const Apply& apply) {
  parallel_for(lines.first, lines.last, threads, [&](int l) {
    for (int tile = bands.first; tile < bands.last; tile += BAND_TILE) {
      const int tile_end = tile + BAND_TILE < bands.last ? tile + BAND_TILE : bands.last;
      for (int s = samples.first; s < samples.last; ++s) {
        float* values = frame.bands_at(s, l);
        const std::ptrdiff_t at = layout.offset + l * layout.line_stride + s;
        for (int b = tile; b < tile_end; ++b) {
          apply(values[b], static_cast<double>(block[static_cast<std::size_t>(at + b * layout.band_stride)]));
        }
      }
    }
  });
}

// Calls apply(value, c) for every frame value in the given bands, lines and
// samples, c being the double of its block value, the block laid out as the
// frame (calib_source::load_frame_order): both are read in order, on
// vectors. The lines are shared out among `threads` threads.
template <typename Apply>
void for_each_frame_value(spectral_frame& frame, const float_buffer& frame_order_block, index_range bands,
                          index_range lines, index_range samples, unsigned threads, const Apply& apply) {
  parallel_for(lines.first, lines.last, threads, [&](int l) {
    for (int s = samples.first; s < samples.last; ++s) {
      float* values = frame.bands_at(s, l);
      const float* block = frame_order_block.data() + spectral_frame::index(s, l, 0);
      for (int b = bands.first; b < bands.last; ++b) apply(values[b], static_cast<double>(block[b]));
    }
  });
}

}  // namespace lamina
