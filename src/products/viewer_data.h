// The data of a cube's spectral viewer in the gallery: a script that the
// cube's page loads with <script src> (a browser refuses fetch() of a local
// file and hides a local picture's pixels from its scripts), calling
//
//   lamina_viewer({"layout":1, "encoding":"float32"|"float16",
//                  "width":W, "height":H, "sample":S, "line":L, "bands":352,
//                  "wavelengths":[352 numbers], "composite":[r, g, b],
//                  "values_bytes":N, "values":"...", "quality_bytes":M,
//                  "quality":"..."})
//
// W x H is the swath, S and L its first frame sample and line (from 1, as
// the label counts); the wavelengths those of the pictures' axes
// (picture_wavelengths), in micrometres; the composite's bands count from 0. "values" is the base64
// of the gzip of the swath's values band by band (BSQ: band, line, sample),
// little-endian float32 exactly as the FITS file holds them (NaN where no
// measurement) or, for "float16", each rounded to the nearest binary16
// (ties to even); N is their byte count before gzip. "quality" is the same
// for the quality flags, one byte per value (cube/quality.h). The script
// holds nothing but numbers and base64: no text of the label.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "cube/cube_label.h"
#include "cube/quality.h"
#include "output/band_planes.h"

namespace lamina {

enum class viewer_encoding { float32, float16 };

// The nearest binary16 of `value`, ties to even; NaN stays NaN, a value
// beyond the largest binary16 becomes an infinity.
std::uint16_t float16_of(float value);

// The script's text; empty when the swath does not lie in the frame.
std::string encode_viewer_data(const band_planes& planes, const cube_label& label,
                               const swath_quality& quality, const std::array<int, 3>& composite_bands,
                               viewer_encoding encoding);

}  // namespace lamina
