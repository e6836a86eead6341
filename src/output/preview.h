// Pictures of a calibrated cube at a glance, made from its band planes in
// memory over the swath:
//   a colour composite of three bands chosen by wavelength,
//   a contact sheet of all 352 bands, 22 columns by 16 rows, with the first
//   band number and wavelength of its rows in a margin and the VIS | IR
//   boundary outlined,
//   the mean spectrum and the spectrum of the brightest position, as SVG.
// Each band is stretched linearly from its 0.5th to its 99.5th percentile
// over the swath's finite values into 8 bits; values at or below the low
// end give 0, values at or above the high end 255.
//
// The pictures are of the swath alone: frame positions outside it are not
// drawn. A swath position without a value (NaN in the planes: no
// measurement, see band_planes) is drawn in NO_DATA_MAGENTA, which no
// measured position takes, so that it never passes for dark sky:
//   in the contact sheet, whose measured values are grey, solid;
//   in the composite, as a checker of 2 x 2 pixel cells of magenta and
//   black: a measured position is one colour over its whole block of
//   pixels, and the stretch's (255, 0, 255) is drawn (255, 0, 254), so a
//   magenta pixel is always the mark, and the checker tells it from a
//   measured colour near magenta.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "calib/calib_chain.h"
#include "cube/frame.h"
#include "cube/quality.h"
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

// Whether band `band` holds data in the swath: some sample whose quality
// carries none of the QUALITY_NO_DATA flags.
bool band_has_data(const swath_quality& quality, int band);

// The composite's bands: red, green and blue, the nearest bands to the
// wavelengths, and whether each holds data in the swath.
struct composite_bands {
  rgb_wavelengths wavelengths{};
  std::array<int, 3> bands{};
  std::array<bool, 3> has_data{};
};
composite_bands composite_bands_of(const rgb_wavelengths& rgb, const swath_quality& quality);

// Why every position of the composite is marked as without data, in one
// line, when some of its bands hold no data in the swath: "the composite's
// red and green bands (60, 30) hold no data in the swath"; none when every
// band holds data.
std::optional<std::string> composite_warning(const composite_bands& composite);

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
// A band without a finite value in the swath gets the empty stretch (low and
// high 0): its NaN give 0 all the same.
band_stretch stretch_of(const band_planes& planes, const cube_label& label, int band);
// The same from one band's plane, laid out as band_planes::plane gives it.
band_stretch stretch_of_plane(const float* plane, const cube_label& label);
// The stretch of every band.
std::vector<band_stretch> stretches_of(const band_planes& planes, const cube_label& label);

// The composite's wavelengths when none are asked for (`stretches` indexed
// by band): the first of VISIBLE_RGB and INFRARED_RGB whose bands' values
// vary over the swath (some band's stretch has high above low), so that a
// channel whose values are all one, such as VIS counts all 0, gives way to
// one that shows something; where neither does, VISIBLE_RGB when some VIS
// band holds data in the swath, else INFRARED_RGB.
rgb_wavelengths default_rgb(const swath_quality& quality, const std::vector<band_stretch>& stretches);
// The same with each band's stretch made when it is asked for (by band):
// the choice looks at six bands, and a cube without pictures needs no
// other's.
rgb_wavelengths default_rgb(const swath_quality& quality,
                            const std::function<band_stretch(int)>& stretch_of_band);

struct preview_image {
  png_shape shape;
  std::vector<unsigned char> pixels;  // row after row
};

// A picture's rows as the PNG image data holds them before compression: a
// row the same as the one above it (a copy in an enlarged picture) filtered
// with Up, which leaves it all zeros, every other row with Sub. A stretched
// picture spans the whole range of bytes, where Sub's small differences
// compress better than None's bytes as they are, so the band images' choice
// between the two (a pass over the picture's megabytes) is not made for it.
std::vector<unsigned char> picture_rows(const preview_image& picture);
// Its PNG file, those rows compressed by `encoder`; empty when it cannot be
// encoded.
std::vector<unsigned char> encode_picture(const picture_encoder& encoder, const preview_image& picture);

// 8-bit RGB of the swath, each pixel repeated k x k times, k the least whole
// number that makes the longer side at least 256 pixels (at least 4, as the
// swath is at most 64 wide, so every block of a position holds both colours
// of the checker). A position where any of the three bands has no value is
// the no-data checker: a pixel (x, y) of it is NO_DATA_MAGENTA when x / 2 +
// y / 2 is even, else black; the measured (255, 0, 255) is drawn
// (255, 0, 254).
constexpr unsigned char NO_DATA_MAGENTA[3] = {255, 0, 255};
preview_image colour_composite(const band_planes& planes, const cube_label& label, const rgb_wavelengths& rgb,
                               const std::vector<band_stretch>& stretches);

// 8-bit RGB, every pixel grey but those of positions without a value: a
// margin of SHEET_MARGIN columns, then the swath of every band in band order,
// 22 to a row, 16 rows, with one pixel of GAP_GREY between tiles and around
// none. Each position of a tile is f x f pixels, f = sheet_enlargement(label),
// so that a tile is at least SHEET_MIN_TILE pixels on its longer side. A
// position without a value is NO_DATA_MAGENTA; a band without data is a
// whole tile of it.
//
// The margin is GAP_GREY; in it, in MARK_WHITE glyphs of a 3 x 5 pixel font
// (a point 1 pixel wide), one pixel apart, stand the number of the first band
// of a row (bands count from 0, as the band images do), right-aligned to
// column 11, and its wavelength in micrometres with two decimals (d.dd),
// from column 15, 2 grey columns before the tiles; their top at the row's
// top. Every row is labelled when the rows lie at least 6 pixels apart, else
// every k-th row from the first, k the least that makes them so; a label that
// would pass the sheet's foot is left out. The gaps that part VIS bands (0 to
// 95) from IR bands (96 on) are MARK_WHITE: below row 3 from band 96's column
// to the right edge, between bands 95 and 96 in row 4, and below row 4 from
// the first tile to band 96's column.
constexpr unsigned char GAP_GREY = 96;
constexpr unsigned char MARK_WHITE = 255;
constexpr int SHEET_MARGIN = 30;  // 1 + three digits (11) + 3 + d.dd (13) + 2
constexpr int SHEET_MIN_TILE = 32;
// The least whole f that makes f times the swath's longer side at least
// SHEET_MIN_TILE.
int sheet_enlargement(const cube_label& label);
preview_image contact_sheet(const band_planes& planes, const cube_label& label,
                            const std::vector<band_stretch>& stretches);

// Each band's wavelength on the pictures' axes (the spectrum picture, the
// gallery's viewer): the label's band centres (band_axis) when each lies in
// 0.25 to 5.25 um, the axis of the spectrum picture, else the built-in
// table's, so that a label's stray value never puts a point off the picture.
std::vector<float> picture_wavelengths(const cube_label& label);

// The spectra of the swath as an SVG picture: the mean over the swath's
// finite values and the spectrum of its brightest position (the greatest
// mean over its finite values) against wavelength (picture_wavelengths), VIS and IR in two
// colours. A band without a finite value breaks its line: nothing is drawn
// for it.
//
// The two spectra lie in two panels, one above the other, the mean above,
// each with its own value axis from the least of 0 and its values to the
// greatest of 0 and its values, and both against the same wavelength axis.
// The brightest position's values may be 50 or 1000 times the mean's (a
// bright limb over dark sky); on one shared axis the mean would lie flat on
// the zero line. A second value axis on the right of a single panel would
// keep the two curves apart only by their dashes, and invite reading one
// against the other's axis; two panels show each against its own scale and
// keep the wavelengths aligned.
//
// The legend names the channels that have a line: VIS, IR, both or none.
// The title is the cube's name, then the label's target, its start time in
// calendar form (as the label writes it when it cannot be converted) and its
// observation id, each where the label gives it (value_of), joined by " · ".
// The value axes say what the values are: value_name(stages).
std::string spectrum_svg(const band_planes& planes, const cube_label& label, const std::string& cube_name,
                         const chain_outcomes& stages);

// That title, unescaped.
std::string spectrum_title(const cube_label& label, const std::string& cube_name);

// What the calibrated values are, after the last calibration stage that ran:
// "Value after solar division", "Value after VIS and IR flatfielding" (a VIS
// stage and its IR counterpart both ran, the IR one last), "Value after VIS
// dark current subtraction"; "Raw value (no calibration stage ran)".
std::string value_name(const chain_outcomes& stages);

}  // namespace lamina
