// One cube's conversion, from the cube file to its 352 band images.
#pragma once

#include "calib/calibration_files.h"
#include "driver/console.h"
#include "driver/run_settings.h"

namespace lamina {

constexpr const char* BANNER = "LAMINA v0.3";

// Opens the cube, reads and checks its label, prints the run summary, loads
// the core into a fresh frame, runs the calibration chain with files from
// `calib` and writes the band images. Returns the exit
// status: 0 when every image is written, -1 when the cube cannot be opened,
// its label is refused or an image cannot be written.
int convert_cube(const run_settings& settings, calibration_source& calib, console& out);

// lamina's whole run: the banner, the command line, the conversion. Returns
// the exit status (1 for a missing cube path).
int run_lamina(int argc, const char* const* argv, console& out);

}  // namespace lamina
