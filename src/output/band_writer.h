// Writes each band of the frame as a 64 x 64 16-bit greyscale PNG named
//   <cube name without extension> - [%.3d] %.5f.png
// from the band number and its wavelength. Sample = value x 10 truncated
// toward zero, capped at 65535; negative values and NaN give 0, +inf 65535.
#pragma once

#include <cstdint>
#include <string>

#include "cube/frame.h"
#include "driver/console.h"

namespace lamina {

constexpr float SAMPLE_GAIN = 10.0f;
constexpr float SAMPLE_MAX = 65535.0f;

std::uint16_t band_sample(float value);

// With an output directory (two characters or more) the name is built from
// the cube's file name and put in that directory; otherwise the images go
// beside the cube. The extension dropped is the text from the last '.' of
// the last path component; a name without one gets the suffix appended.
std::string band_file_name(const std::string& cube_path, const std::string& output_dir, int band);

// Writes bands 0 to 351 in order and returns the run's exit status: 0 when
// all are written; -1 after "ERROR opening %s!" for a band file whose place
// cannot take it (a missing folder, a folder of that name) or "ERROR writing
// %s!" for one that cannot be written. Earlier bands stay complete; the
// failed band leaves no file behind.
int write_band_images(const spectral_frame& frame, const std::string& cube_path,
                      const std::string& output_dir, console& out);

}  // namespace lamina
