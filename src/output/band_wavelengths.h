// Centre wavelength of each band in micrometres: VIS bands 0 to 95 from
// 0.35054 to 1.04598, IR bands 96 to 351 from 0.88421 to 5.10800 (the two
// ranges overlap, so the table is not in ascending order).
#pragma once

#include <array>
#include <vector>

#include "cube/cube_label.h"

namespace lamina {

extern const std::array<float, FRAME_BANDS> band_wavelengths;

// The centre wavelength of each band as the label gives it (BAND_BIN_CENTER)
// when it lists all 352, else the built-in table's. The band images' names
// keep the table's.
std::vector<float> band_axis(const cube_label& label);

}  // namespace lamina
