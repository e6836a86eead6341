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

#include <cstddef>
#include <cstdlib>
#include <memory>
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

// A FITS file's bytes, kept in the block CFITSIO wrote them to: the file is
// megabytes, and a copy would cost as much as writing it out.
class fits_bytes {
 public:
  fits_bytes() = default;
  // Takes `block`, from the C library's allocation functions; its first
  // `size` bytes are the file.
  fits_bytes(void* block, std::size_t size) : block_(static_cast<unsigned char*>(block)), size_(size) {}

  const unsigned char* data() const { return block_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  struct release {
    void operator()(unsigned char* block) const { std::free(block); }
  };
  std::unique_ptr<unsigned char, release> block_;
  std::size_t size_ = 0;
};

// The FITS file's bytes, or none and CFITSIO's words for what failed.
struct encoded_fits {
  fits_bytes bytes;
  std::string error;  // when `bytes` is empty
};

encoded_fits encode_fits_cube(const band_planes& planes, const cube_label& label,
                              const fits_cube_facts& facts);

}  // namespace lamina
