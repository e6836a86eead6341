// Synthetic cubes and calibration directories: the demo's input and the
// tests' fixtures.
//
// The scene is a lit disc with limb darkening on dark sky, with an icy polar
// cap and darker belts, whose brightness changes across the bands with a few
// absorption features. The counts are made so that the calibration files of
// write_sample_calib() turn them back into the scene's reflectance.
#pragma once

#include <functional>
#include <string>

namespace lamina {

struct sample_cube_options {
  int swath_width = 64;
  int swath_height = 64;
  int x_offset = 1;  // as the label counts: from 1
  int z_offset = 1;
  int band_count = 352;  // written into CORE_ITEMS; the core always holds 352 bands
  // Mode words, written quoted into the label.
  std::string sampling_mode_ir = "NORMAL";
  std::string sampling_mode_vis = "NORMAL";
  std::string background_mode_ir = "SINGLE";
  std::string background_mode_vis = "N/A";
  double exposure_ir = 160.0;
  double exposure_vis = 320.0;
  int suffix_samples = 1;
  int suffix_bands = 4;
  int suffix_lines = 0;
  // Replace the scene's counts (signed 16-bit) and the IR background values
  // (unsigned 16-bit) of swath sample s, line l, band b.
  std::function<int(int s, int l, int b)> counts;
  std::function<int(int l, int b)> background;
};

// Writes the cube file: a CRLF label padded to whole 512-byte records, then
// the core, then padding to a whole record. Returns false when the file
// cannot be written.
bool write_sample_cube(const std::string& path, const sample_cube_options& options);

// The scene's counts and background value at a swath position.
int sample_counts(const sample_cube_options& options, int s, int l, int b);
int sample_background(int l, int b);

// Writes the nine calibration files into `dir` (which must exist) with
// their names, label offsets and sizes. Returns false on a write failure.
bool write_sample_calib(const std::string& dir);

}  // namespace lamina
