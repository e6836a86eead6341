// Pictures of a calibrated cube at a glance, made from its band planes in
// memory over the swath:
//   a colour composite of three bands chosen by wavelength,
//   a contact sheet of all 352 bands, 22 columns by 16 rows,
//   the mean spectrum and the spectrum of the brightest position, as SVG.
// Each band is stretched linearly from its 0.5th to its 99.5th percentile
// over the swath's finite values into 8 bits; NaN and values at or below the
// low end give 0, values at or above the high end 255.
#pragma once

#include <string>
#include <vector>

#include "cube/frame.h"
#include "output/band_encoder.h"
#include "output/band_planes.h"

namespace lamina {

// Wavelengths in micrometres of the red, green and blue channels.
struct rgb_wavelengths {
  double red;
  double green;
  double blue;
};

// Visible light as the eye would see it, for cubes whose VIS channel has
// data in the swath.
constexpr rgb_wavelengths VISIBLE_RGB = {0.70, 0.56, 0.44};
// For the others: three infrared bands where ices and rocks differ.
constexpr rgb_wavelengths INFRARED_RGB = {2.20, 1.60, 1.25};

// The band of the built-in table whose wavelength is nearest (the lower
// band on a tie; the VIS and IR ranges overlap).
int nearest_band(double wavelength);

// The composite's wavelengths when none are asked for: VISIBLE_RGB when the
// VIS channel has data in the swath, else INFRARED_RGB.
rgb_wavelengths default_rgb(const band_planes& planes, const cube_label& label);

// The linear stretch of one band over the swath.
struct band_stretch {
  band_stretch() = default;
  band_stretch(double low, double high);

  double low = 0.0;   // 0.5th percentile
  double high = 0.0;  // 99.5th percentile
  double gain = 0.0;  // 255 / (high - low)
  // Two selections rather than branches, which would be mispredicted at
  // every edge of a picture.
  unsigned char apply(float value) const {
    const double scaled = (value - low) * gain + 0.5;
    const double capped = value < high ? scaled : 255.0;
    return static_cast<unsigned char>(value > low ? capped : 0.0);  // NaN gives 0
  }
};
band_stretch stretch_of(const band_planes& planes, const cube_label& label, int band);
// The stretch of every band.
std::vector<band_stretch> stretches_of(const band_planes& planes, const cube_label& label);

struct preview_image {
  png_shape shape;
  std::vector<unsigned char> pixels;  // row after row
};

// 8-bit RGB of the swath, each pixel repeated k x k times, k the least whole
// number that makes the longer side at least 256 pixels.
preview_image colour_composite(const band_planes& planes, const cube_label& label, const rgb_wavelengths& rgb,
                               const std::vector<band_stretch>& stretches);

// 8-bit grey: the swath of every band in band order, 22 to a row, 16 rows,
// with one pixel of GAP_GREY between tiles and around none.
constexpr unsigned char GAP_GREY = 96;
preview_image contact_sheet(const band_planes& planes, const cube_label& label,
                            const std::vector<band_stretch>& stretches);

// The mean spectrum over the swath and the spectrum of its brightest
// position (the greatest mean over its finite values) against wavelength,
// VIS and IR in two colours, with axes, ticks and labels.
std::string spectrum_svg(const band_planes& planes, const cube_label& label, const std::string& title);

}  // namespace lamina
