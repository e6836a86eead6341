// The working cube: float32 values of 64 samples x 64 lines x 352 bands,
// sample-major with the band fastest, zero-filled when it is made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cube/cube_label.h"

namespace lamina {

class spectral_frame {
 public:
  static constexpr std::size_t VALUE_COUNT =
      static_cast<std::size_t>(FRAME_SAMPLES) * FRAME_LINES * FRAME_BANDS;

  spectral_frame() : values_(VALUE_COUNT, 0.0f) {}

  static std::size_t index(int sample, int line, int band) {
    return (static_cast<std::size_t>(sample) * FRAME_LINES + static_cast<std::size_t>(line)) * FRAME_BANDS +
           static_cast<std::size_t>(band);
  }
  float& at(int sample, int line, int band) { return values_[index(sample, line, band)]; }
  float at(int sample, int line, int band) const { return values_[index(sample, line, band)]; }
  // The 352 band values of one position, band 0 first.
  float* bands_at(int sample, int line) { return &values_[index(sample, line, 0)]; }
  const float* bands_at(int sample, int line) const { return &values_[index(sample, line, 0)]; }

 private:
  std::vector<float> values_;
};

// IR background values that come with the core, one per swath line and band:
// entry (l, b) at index l x 352 + b, where l counts from the swath's first
// line.
using ir_background_table = std::vector<std::uint16_t>;

inline std::size_t background_index(int line, int band) {
  return static_cast<std::size_t>(line) * FRAME_BANDS + static_cast<std::size_t>(band);
}

}  // namespace lamina
