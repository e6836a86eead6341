// The working cube: float32 values of 64 samples x 64 lines x 352 bands,
// sample-major with the band fastest, zero-filled when it is made; and the
// IR background values that come with the core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cube/cube_label.h"
#include "platform/float_buffer.h"

namespace lamina {

// Walks over the frame go 16 bands at a time: the 64 bytes of one cache line.
constexpr int BAND_TILE = 16;

class spectral_frame {
 public:
  static constexpr std::size_t VALUE_COUNT =
      static_cast<std::size_t>(FRAME_SAMPLES) * FRAME_LINES * FRAME_BANDS;

  spectral_frame() : values_(float_buffer::zeros(VALUE_COUNT)) {}

  static std::size_t index(int sample, int line, int band) {
    return (static_cast<std::size_t>(sample) * FRAME_LINES + static_cast<std::size_t>(line)) * FRAME_BANDS +
           static_cast<std::size_t>(band);
  }
  float& at(int sample, int line, int band) { return values_[index(sample, line, band)]; }
  float at(int sample, int line, int band) const { return values_[index(sample, line, band)]; }
  // The 352 band values of one position, band 0 first.
  float* bands_at(int sample, int line) { return values_.data() + index(sample, line, 0); }
  const float* bands_at(int sample, int line) const { return values_.data() + index(sample, line, 0); }

 private:
  float_buffer values_;
};

// IR background values that come with the core, one per swath line and band,
// line l counting from the swath's first line. Entries the core did not set
// are 0.
class ir_background_table {
 public:
  std::uint16_t& at(int line, int band) { return values_[index(line, band)]; }
  std::uint16_t at(int line, int band) const { return values_[index(line, band)]; }

 private:
  static std::size_t index(int line, int band) {
    return static_cast<std::size_t>(line) * FRAME_BANDS + static_cast<std::size_t>(band);
  }
  std::vector<std::uint16_t> values_ = std::vector<std::uint16_t>(std::size_t{FRAME_LINES} * FRAME_BANDS);
};

}  // namespace lamina
