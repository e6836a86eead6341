// The quality of each core sample of the swath: one flag byte per swath
// position and band, telling whether the count in the frame is a measurement
// and, when it is not, why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cube/cube_label.h"

namespace lamina {

// Quality flags. Files store these bytes, so the values are fixed. A sample
// carries exactly one of them, or none (QUALITY_VALID).
constexpr std::uint8_t QUALITY_VALID = 0;
// A negative count that is none of the special values below; the frame
// holds 0 for it.
constexpr std::uint8_t QUALITY_CLIPPED = 1;
// The label's null value (CORE_NULL): no data was taken.
constexpr std::uint8_t QUALITY_NULL = 2;
// One of the label's low saturation values (CORE_LOW_REPR_SATURATION,
// CORE_LOW_INSTR_SATURATION).
constexpr std::uint8_t QUALITY_LOW_SATURATION = 4;
// One of the label's high saturation values (CORE_HIGH_REPR_SATURATION,
// CORE_HIGH_INSTR_SATURATION).
constexpr std::uint8_t QUALITY_HIGH_SATURATION = 8;
// Both bytes of the sample, or its second one, lie beyond the end of a file
// cut short; the frame holds 0 for it.
constexpr std::uint8_t QUALITY_MISSING = 16;
// The flags of positions whose count is no measurement.
constexpr std::uint8_t QUALITY_NO_DATA =
    QUALITY_NULL | QUALITY_LOW_SATURATION | QUALITY_HIGH_SATURATION | QUALITY_MISSING;

// The flags of a swath, band-major: the flag of swath sample s, line l (both
// counted from the swath's first sample and line), band b stands at
// (b x height + l) x width + s. Every flag starts as QUALITY_VALID.
class swath_quality {
 public:
  swath_quality() = default;
  swath_quality(int width, int height)
      : width_(width),
        height_(height),
        flags_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * FRAME_BANDS) {}

  int width() const { return width_; }
  int height() const { return height_; }
  std::size_t size() const { return flags_.size(); }

  std::size_t index(int sample, int line, int band) const {
    return (static_cast<std::size_t>(band) * static_cast<std::size_t>(height_) +
            static_cast<std::size_t>(line)) *
               static_cast<std::size_t>(width_) +
           static_cast<std::size_t>(sample);
  }
  std::uint8_t& at(int sample, int line, int band) { return flags_[index(sample, line, band)]; }
  std::uint8_t at(int sample, int line, int band) const { return flags_[index(sample, line, band)]; }
  // The `width` flags of one band row, sample 0 first.
  std::uint8_t* row(int line, int band) { return flags_.data() + index(0, line, band); }

  std::uint8_t* data() { return flags_.data(); }
  const std::uint8_t* data() const { return flags_.data(); }

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<std::uint8_t> flags_;
};

}  // namespace lamina
