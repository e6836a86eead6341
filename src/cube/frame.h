// The working cube: float32 values of 64 samples x 64 lines x 352 bands,
// sample-major with the band fastest, zero-filled when it is made; and the
// IR background values that come with the core.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "cube/cube_label.h"

namespace lamina {

// Walks over the frame go 16 bands at a time: the 64 bytes of one cache line.
constexpr int BAND_TILE = 16;

class spectral_frame {
 public:
  static constexpr std::size_t VALUE_COUNT =
      static_cast<std::size_t>(FRAME_SAMPLES) * FRAME_LINES * FRAME_BANDS;

  // Zero-filled pages straight from the system: a frame of which only a
  // small swath is used costs only the pages that the swath touches.
  spectral_frame() : values_(static_cast<float*>(std::calloc(VALUE_COUNT, sizeof(float)))) {
    if (!values_) throw std::bad_alloc();
  }
  spectral_frame(const spectral_frame& other) : spectral_frame() { *this = other; }
  spectral_frame& operator=(const spectral_frame& other) {
    std::copy(other.values_.get(), other.values_.get() + VALUE_COUNT, values_.get());
    return *this;
  }
  spectral_frame(spectral_frame&&) noexcept = default;
  spectral_frame& operator=(spectral_frame&&) noexcept = default;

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
  struct release {
    void operator()(float* values) const { std::free(values); }
  };
  std::unique_ptr<float[], release> values_;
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
