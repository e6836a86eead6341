// Writes each band of the frame as a 64 x 64 16-bit greyscale PNG named
//   <cube name without extension> - [%.3d] %.5f.png
// from the band number and its wavelength. Sample = value x 10 truncated
// toward zero, capped at 65535; negative values and NaN give 0, +inf 65535.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cube/frame.h"
#include "output/band_sink.h"

namespace lamina {

constexpr float SAMPLE_GAIN = 10.0f;
constexpr float SAMPLE_MAX = 65535.0f;

std::uint16_t band_sample(float value);

// Band `band`'s image of the frame: its samples, line after line.
band_samples band_image(const spectral_frame& frame, int band);

// With an output directory (two characters or more) the name is built from
// the cube's file name and put in that directory; otherwise the images go
// beside the cube. The extension dropped is the text from the last '.' of
// the last path component; a name without one gets the suffix appended.
std::string band_file_name(const std::string& cube_path, const std::string& output_dir, int band);

struct band_write_result {
  int failed_band = -1;                 // the band whose image could not be stored; -1 when all were
  std::optional<file_failure> failure;  // why, naming that band's file

  bool ok() const { return failed_band < 0; }
};

// Converts bands 0 to 351 into `sink`, handed out in band order to
// `threads` workers (this thread and threads - 1 more), and stops at the
// first band that fails: whatever the number of workers, the earlier bands
// stay complete and the failed band and later ones are not kept. Out of
// memory, it throws std::bad_alloc once every worker has stopped, and the
// sink holds what it was given.
band_write_result write_band_images(const spectral_frame& frame, const std::string& cube_path,
                                    const std::string& output_dir, band_sink& sink, unsigned threads = 1);

}  // namespace lamina
