// The calibrated frame at full precision as a FITS file: a float32 primary
// image of 64 samples (NAXIS1) x 64 lines (NAXIS2) x 352 bands (NAXIS3)
// holding the values the band writer receives (before the x 10 and the
// truncation), NaN at every position outside the swath; a header with the
// label values the conversion uses, the scale factor, each calibration
// stage's outcome and file, the program and the date; and a binary table
// BANDS, one row per band: BAND, WAVELEN (the built-in table), LBLWAVE (the
// label's BAND_BIN_CENTER, NaN without 352 of them) and FILE (the band
// image's name).
#pragma once

#include <string>
#include <vector>

#include "calib/calib_chain.h"
#include "cube/frame.h"
#include "output/band_planes.h"

namespace lamina {

struct fits_cube_facts {
  std::string cube_path;
  std::string program;  // with its version, e.g. "lamina-batch 0.3"
  float scale_factor = 1.0f;
  chain_outcomes stages;
  std::vector<std::string> band_files;  // the 352 image file names
};

// The FITS file's bytes, or empty with `error` set when CFITSIO fails.
std::vector<unsigned char> encode_fits_cube(const band_planes& planes, const cube_label& label,
                                            const fits_cube_facts& facts, std::string& error);

}  // namespace lamina
