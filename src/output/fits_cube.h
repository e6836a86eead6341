// The calibrated swath at full precision as a FITS file:
// - a float32 primary image of the swath's samples (NAXIS1) x its lines
//   (NAXIS2) x 352 bands (NAXIS3), holding the values the band writer
//   receives (before the x 10 and the truncation), NaN where the core held
//   no measurement; its axes mapped to frame samples and lines from 1 and,
//   through the WCS-TAB table, to each band's wavelength in micrometres;
// - its header: the observation's identity from the label, the label values
//   the conversion uses, the scale factor, each calibration stage's outcome
//   and file (and, as HISTORY, the file's SHA-256), a block of COMMENT cards
//   saying what a value is, and the program;
// - an image extension QUALITY of the same shape, unsigned bytes: the
//   reader's quality flags (cube/quality.h) as they are;
// - a binary table WCS-TAB, one row: COORDS, the built-in band wavelengths;
// - a binary table BANDS, one row per band: BAND, WAVELEN (the built-in
//   table), LBLWAVE (the label's BAND_BIN_CENTER, NaN without 352 of them)
//   and FILE (the band image's name).
// Every unit carries CHECKSUM and DATASUM. Texts are printable ASCII: every
// other byte, and '%', is written %XX.
#pragma once

#include <array>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "calib/calib_chain.h"
#include "cube/frame.h"
#include "cube/quality.h"
#include "output/band_planes.h"

namespace lamina {

// A calibration stage's file as the HISTORY cards name it.
struct fits_stage_file {
  std::string path;    // as the record names it (absolute); empty for a stage without a file
  std::string sha256;  // lower-case hexadecimal; empty when the file was not read whole
};

struct fits_cube_facts {
  std::string cube_path;
  std::string program;  // with its version, e.g. "lamina-batch 0.3"
  float scale_factor = 1.0f;
  chain_outcomes stages;
  std::array<fits_stage_file, CALIB_STAGE_COUNT> stage_files;  // indexed by calib_stage
  std::vector<std::string> band_files;                         // the 352 image file names
  // The reader's flags of the swath (the planes' NaN follow them); the
  // QUALITY image holds 0 (valid) everywhere without them.
  const swath_quality* quality = nullptr;
};

// A FITS file's bytes, kept in the block CFITSIO wrote them to: the file is
// megabytes, and a copy would cost as much as writing it out.
class fits_bytes {
 public:
  fits_bytes() = default;
  // Takes `block`, from the C library's allocation functions; the `size`
  // bytes from `offset` on are the file, in room for `capacity` bytes.
  fits_bytes(void* block, std::size_t offset, std::size_t size, std::size_t capacity)
      : block_(static_cast<unsigned char*>(block)), offset_(offset), size_(size), capacity_(capacity) {}

  const unsigned char* data() const { return block_.get() + offset_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t offset() const { return offset_; }
  std::size_t capacity() const { return block_ ? capacity_ : 0; }
  // Gives up the block, whose bytes are no longer the file: the caller
  // frees it.
  void* take_block() {
    size_ = capacity_ = 0;
    return block_.release();
  }

 private:
  struct release {
    void operator()(unsigned char* block) const { std::free(block); }
  };
  std::unique_ptr<unsigned char, release> block_;
  std::size_t offset_ = 0;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// The FITS file's bytes, or none and CFITSIO's words for what failed.
struct encoded_fits {
  fits_bytes bytes;
  std::string error;  // when `bytes` is empty
};

// The values are the frame's, NaN where facts.quality says no
// measurement. Fails (with words of its own) when facts.quality is not the
// label's swath. The file is written into the block of `earlier` (an earlier file,
// no longer needed) where it has the room: a block used before has its
// pages in place, where a fresh one costs a first touch of each.
encoded_fits encode_fits_cube(const spectral_frame& frame, const cube_label& label,
                              const fits_cube_facts& facts, fits_bytes earlier = {});

}  // namespace lamina
