// Synthetic cubes and calibration directories: the demo's input and the
// tests' fixtures.
//
// The scene is a lit disc with limb darkening on dark sky, with an icy polar
// cap and darker belts, whose brightness changes across the bands with a few
// absorption features. The counts are made so that the calibration files of
// write_sample_calib() turn them back into the scene's reflectance.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace lamina {

// The least count a sample label calls a measurement (CORE_VALID_MINIMUM);
// the special values below it are the cube reader's DEFAULT_CORE_*.
constexpr int SAMPLE_VALID_MINIMUM = -4095;

// What an archive label says about the observation: texts are written
// quoted, the times (day of year, UTC) as they are.
struct sample_identity {
  std::string mission_name = "SAMPLE MISSION";
  std::string instrument_host_name = "ORBITER";
  std::string instrument_id = "SPECTROMETER";
  std::string target_name = "SATURN";
  std::string start_time = "2009-120T06:12:43.001Z";
  std::string stop_time = "2009-120T06:19:35.482Z";
  std::string spacecraft_clock_start_count = "1/1620000781.123";
  std::string observation_id = "SAMPLE_120_SATURN_001";
  std::string product_id = "1_1620000781.123";
};

// A swath position, from 0 as in sample_cube_options::counts.
struct swath_position {
  int sample = 0;
  int line = 0;
};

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

  // The identity keywords, in place of the generator's own two (mission and
  // instrument), when set.
  std::optional<sample_identity> identity;

  // The cases of a real archive core. When any of these is set, the QUBE
  // object names every special value, not only CORE_NULL. They take the
  // place of the counts, in this order of precedence:
  // - vis_off: the VIS channel switched off: every VIS count is CORE_NULL,
  //   the VIS exposure is written as -999 and the VIS sampling mode as N/A;
  // - saturated: this position holds CORE_HIGH_INSTR_SATURATION in the IR
  //   bands and CORE_LOW_INSTR_SATURATION in the VIS bands;
  // - null_fraction: round(F x positions) swath positions, spread over the
  //   swath, hold CORE_NULL in every band;
  // - negative_fraction: round(F x IR counts) IR counts, spread over the
  //   positions and bands, hold a count from -4095 to -1.
  // cut_core ends the file after floor(F x core bytes) of the core, with no
  // padding: a core cut short as an interrupted transfer leaves it.
  bool vis_off = false;
  std::optional<swath_position> saturated;
  std::optional<double> null_fraction;
  std::optional<double> negative_fraction;
  std::optional<double> cut_core;
};

// Writes the cube file: a CRLF label padded to whole 512-byte records, then
// the core, then padding to a whole record. Returns false when the file
// cannot be written.
bool write_sample_cube(const std::string& path, const sample_cube_options& options);

// The scene's counts and background value at a swath position.
int sample_counts(const sample_cube_options& options, int s, int l, int b);
// The count written at a swath position: options.counts' or the scene's,
// with the special values of the options in place.
int sample_core_value(const sample_cube_options& options, int s, int l, int b);
int sample_background(int l, int b);

// A cube as an archive holds it: a 16 x 4 swath at frame sample 26, line
// 31, its VIS channel switched off, its IR counts a thousandth of the
// scene's (a few dozen stored samples at most) and a fifth of them
// negative: most rows of every band image are zero.
sample_cube_options archive_like_cube();

// Writes the nine calibration files into `dir` (which must exist) with
// their names, label offsets and sizes. Returns false on a write failure.
bool write_sample_calib(const std::string& dir);

}  // namespace lamina
