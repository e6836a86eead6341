// An ENVI cube of the calibrated swath, as Spectral Python, GDAL and ENVI
// open it: "<stem>.img" holds the swath's values as float32, band by band
// (BSQ), each band line by line, in the host's byte order, NaN where a
// position holds no measurement; "<stem>.hdr" is its header: the swath's
// size and its position in the frame (x start, y start, from 1), the byte
// order, the band centres (the label's BAND_BIN_CENTER where it lists all
// 352, else the built-in table) with their units, a name per band, the bad
// band list (0 for a band without any measured value in the swath), NaN as
// the data ignore value, the default bands of a colour view, and a
// description naming the cube, its target and time, and what the values
// are. The quality flags go beside them the same way, one byte per sample
// ("<stem> - quality.img" and ".hdr"), the flags named in the header.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "cube/cube_label.h"
#include "cube/quality.h"
#include "output/band_planes.h"

namespace lamina {

struct envi_cube_facts {
  std::string cube_name;               // the cube file's name, as the description gives it
  std::string values_note;             // what a value is: the stages that ran
  std::array<int, 3> default_bands{};  // red, green, blue, from 0
};

struct envi_cube {
  std::vector<std::uint8_t> values;  // the .img of the values
  std::string values_header;         // its .hdr
  std::vector<std::uint8_t> quality;
  std::string quality_header;
};

// From the swath's planes, taken in band order; made in the blocks of
// `earlier` (a cube no longer needed), whose pages are in place, where a
// fresh block costs a first touch of each.
envi_cube encode_envi_cube(band_tiles& planes, const cube_label& label, const swath_quality& quality,
                           const envi_cube_facts& facts, envi_cube earlier = {});

}  // namespace lamina
