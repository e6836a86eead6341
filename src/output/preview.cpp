#include "output/preview.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <tuple>

#include "cube/label_fields.h"
#include "output/band_wavelengths.h"
#include "output/markup.h"
#include "platform/name_text.h"

namespace lamina {

int nearest_band(double wavelength) {
  int best = 0;
  for (int band = 1; band < FRAME_BANDS; ++band) {
    const auto at = static_cast<std::size_t>(band);
    if (std::abs(band_wavelengths[at] - wavelength) <
        std::abs(band_wavelengths[static_cast<std::size_t>(best)] - wavelength)) {
      best = band;
    }
  }
  return best;
}

namespace {

std::string format(const char* pattern, double a, double b = 0.0) {
  char text[256];
  std::snprintf(text, sizeof text, pattern, a, b);
  return text;
}

// Calls visit(sample, line, at) for every position of the swath, line by
// line; `at` is the position's place in a band's plane.
template <typename Visit>
void for_each_swath_position(const cube_label& label, Visit visit) {
  for (int l = label.z_offset; l < label.z_offset + label.swath_height; ++l) {
    for (int s = label.x_offset; s < label.x_offset + label.swath_width; ++s) {
      visit(s, l, static_cast<std::size_t>(l) * FRAME_SAMPLES + static_cast<std::size_t>(s));
    }
  }
}

// The k values of `values` that come first in the order `before`, in that
// order, the others left out: selected, then the k sorted (a heap over the
// few dozen values took twice as long, its branches mispredicted).
template <typename Before>
void keep_first(std::vector<float>& values, std::size_t k, Before before) {
  const auto end = values.begin() + static_cast<std::ptrdiff_t>(k);
  std::nth_element(values.begin(), end - 1, values.end(), before);
  std::sort(values.begin(), end, before);
  values.erase(end, values.end());
}

struct value_ends {
  std::vector<float> least;     // increasing
  std::vector<float> greatest;  // decreasing
};

// The k_least least values of `values` in increasing order and the
// k_greatest greatest in decreasing order, in two passes over the values.
// The values are dealt into 64 interleaved groups and the least and the
// greatest of each group found side by side, in one loop the compiler
// vectorises. The k-th least of the groups' least, `low`, is no greater
// than the k-th least value, since k different values reach it; so the k
// least values are those below `low`, in order, then copies of `low`; the
// greatest likewise above `high`. With a few thousand values, a few dozen
// are sorted.
value_ends ends_in_order(const std::vector<float>& values, std::size_t k_least, std::size_t k_greatest) {
  constexpr std::size_t GROUPS = 64;
  const std::size_t n = values.size();
  value_ends ends;
  if (n > 2 * GROUPS && k_least <= GROUPS && k_greatest <= GROUPS) {
    std::array<float, GROUPS> least;
    std::copy_n(values.begin(), GROUPS, least.begin());
    std::array<float, GROUPS> greatest = least;
    const auto deal = [&](std::size_t at, std::size_t g) {
      least[g] = values[at] < least[g] ? values[at] : least[g];
      greatest[g] = values[at] > greatest[g] ? values[at] : greatest[g];
    };
    for (std::size_t at = GROUPS; at + GROUPS <= n; at += GROUPS) {
      for (std::size_t g = 0; g < GROUPS; ++g) deal(at + g, g);
    }
    for (std::size_t at = n - n % GROUPS; at < n; ++at) deal(at, at % GROUPS);
    std::nth_element(least.begin(), least.begin() + static_cast<std::ptrdiff_t>(k_least - 1), least.end());
    std::nth_element(greatest.begin(), greatest.begin() + static_cast<std::ptrdiff_t>(k_greatest - 1),
                     greatest.end(), std::greater<float>());
    const float low = least[k_least - 1];
    const float high = greatest[k_greatest - 1];
    // Which values lie beyond a bound, in a loop on vectors; then only the
    // few words of 8 of those marks that hold one are gone through value by
    // value.
    std::vector<unsigned char> beyond(n + 7, 0);
    for (std::size_t i = 0; i < n; ++i)
      beyond[i] = static_cast<unsigned char>((values[i] < low ? 1 : 0) | (values[i] > high ? 1 : 0));
    for (std::size_t at = 0; at < n; at += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, beyond.data() + at, sizeof word);
      if (word == 0) continue;
      for (std::size_t i = at; i < std::min(at + 8, n); ++i) {
        if (values[i] < low) ends.least.push_back(values[i]);
        if (values[i] > high) ends.greatest.push_back(values[i]);
      }
    }
    if (ends.least.size() < k_least) ends.least.resize(k_least, low);
    if (ends.greatest.size() < k_greatest) ends.greatest.resize(k_greatest, high);
  } else {
    ends.least = values;
    ends.greatest = values;
  }
  keep_first(ends.least, k_least, std::less<float>());
  keep_first(ends.greatest, k_greatest, std::greater<float>());
  return ends;
}

// The 0.5th and 99.5th percentiles of `values`, each interpolated linearly
// between its two nearest ranks. The ranks lie within a few dozen of the
// ends: the least values in order and the greatest in order give them.
band_stretch percentile_stretch(const std::vector<float>& values) {
  if (values.empty()) return {};
  const std::size_t n = values.size();
  const double low_rank = 0.005 * static_cast<double>(n - 1);
  const double high_rank = 0.995 * static_cast<double>(n - 1);
  const auto low_below = static_cast<std::size_t>(low_rank);
  const auto high_below = static_cast<std::size_t>(high_rank);
  const value_ends ends = ends_in_order(values, std::min(low_below + 2, n), n - high_below);
  // Rank r of the values is least[r] near the low end, greatest[n - 1 - r]
  // near the high end.
  const auto interpolate = [&](double rank, std::size_t below, const auto& rank_value) {
    const double value = rank_value(below);
    return below + 1 < n ? value + (rank_value(below + 1) - value) * (rank - static_cast<double>(below))
                         : value;
  };
  return {interpolate(low_rank, low_below, [&ends](std::size_t r) { return ends.least[r]; }),
          interpolate(high_rank, high_below, [&ends, n](std::size_t r) { return ends.greatest[n - 1 - r]; })};
}

}  // namespace

namespace {

// Rows first to first + count - 1 of the picture as picture_rows gives them,
// at `out`; the caller checks that the picture holds them.
void write_picture_rows(const preview_image& picture, std::size_t first, std::size_t count,
                        unsigned char* out) {
  const std::size_t row_bytes = picture.shape.row_bytes();
  const std::size_t left = std::min(picture.shape.pixel_bytes(), row_bytes);
  const unsigned char* in = picture.pixels.data() + first * row_bytes;
  for (std::size_t row = first; row < first + count; ++row, in += row_bytes, out += 1 + row_bytes) {
    if (row > 0 && std::equal(in, in + row_bytes, in - row_bytes)) {
      out[0] = static_cast<unsigned char>(row_filter::up);
      std::fill_n(out + 1, row_bytes, static_cast<unsigned char>(0));
      continue;
    }
    out[0] = static_cast<unsigned char>(row_filter::sub);
    // The first pixel as it is, the rest less their left neighbours: two
    // loops without a test per byte, the second on vectors.
    unsigned char* bytes = out + 1;
    std::copy_n(in, left, bytes);
    for (std::size_t i = left; i < row_bytes; ++i)
      bytes[i] = static_cast<unsigned char>(in[i] - in[i - left]);
  }
}

bool holds_its_rows(const preview_image& picture) {
  return picture.pixels.size() >= static_cast<std::size_t>(picture.shape.height) * picture.shape.row_bytes();
}

}  // namespace

std::vector<unsigned char> picture_rows(const preview_image& picture) {
  if (!holds_its_rows(picture)) return {};
  const auto height = static_cast<std::size_t>(picture.shape.height);
  std::vector<unsigned char> rows(height * (1 + picture.shape.row_bytes()));
  write_picture_rows(picture, 0, height, rows.data());
  return rows;
}

std::vector<unsigned char> encode_picture(const picture_encoder& encoder, const preview_image& picture) {
  if (!holds_its_rows(picture)) return {};
  return encoder.encode_rows(picture.shape,
                             [&picture](std::size_t first, std::size_t count, unsigned char* out) {
                               write_picture_rows(picture, first, count, out);
                             });
}

bool band_has_data(const swath_quality& quality, int band) {
  const std::size_t count =
      static_cast<std::size_t>(quality.width()) * static_cast<std::size_t>(quality.height());
  if (count == 0) return false;
  const std::uint8_t* flags = quality.data() + quality.index(0, 0, band);
  return std::any_of(flags, flags + count, [](std::uint8_t flag) { return (flag & QUALITY_NO_DATA) == 0; });
}

rgb_wavelengths default_rgb(const swath_quality& quality, const std::vector<band_stretch>& stretches) {
  return default_rgb(quality, [&stretches](int band) { return stretches[static_cast<std::size_t>(band)]; });
}

rgb_wavelengths default_rgb(const swath_quality& quality,
                            const std::function<band_stretch(int)>& stretch_of_band) {
  for (const rgb_wavelengths& rgb : {VISIBLE_RGB, INFRARED_RGB}) {
    for (const double wavelength : {rgb.red, rgb.green, rgb.blue}) {
      const band_stretch stretch = stretch_of_band(nearest_band(wavelength));
      if (stretch.high > stretch.low) return rgb;
    }
  }
  for (int band = 0; band < VIS_BANDS; ++band) {
    if (band_has_data(quality, band)) return VISIBLE_RGB;
  }
  return INFRARED_RGB;
}

composite_bands composite_bands_of(const rgb_wavelengths& rgb, const swath_quality& quality) {
  composite_bands composite{
      rgb, {nearest_band(rgb.red), nearest_band(rgb.green), nearest_band(rgb.blue)}, {}};
  for (std::size_t c = 0; c < 3; ++c) composite.has_data[c] = band_has_data(quality, composite.bands[c]);
  return composite;
}

std::optional<std::string> composite_warning(const composite_bands& composite) {
  constexpr const char* CHANNELS[3] = {"red", "green", "blue"};
  std::vector<std::size_t> empty;
  for (std::size_t c = 0; c < 3; ++c) {
    if (!composite.has_data[c]) empty.push_back(c);
  }
  if (empty.empty()) return std::nullopt;
  // "red", "red and green", "red, green and blue"; the bands likewise, by commas.
  std::string channels;
  std::string bands;
  for (std::size_t i = 0; i < empty.size(); ++i) {
    channels += i == 0 ? "" : i + 1 == empty.size() ? " and " : ", ";
    channels += CHANNELS[empty[i]];
    bands += (i == 0 ? "" : ", ") + std::to_string(composite.bands[empty[i]]);
  }
  const bool one = empty.size() == 1;
  return "the composite's " + channels + (one ? " band (" : " bands (") + bands +
         (one ? ") holds" : ") hold") + " no data in the swath";
}

band_stretch::band_stretch(double low, double high)
    : low(low), high(high), gain(high > low ? 255.0 / (high - low) : 0.0) {}

band_stretch stretch_of(const band_planes& planes, const cube_label& label, int band) {
  return stretch_of_plane(planes.plane(band), label);
}

band_stretch stretch_of_plane(const float* plane, const cube_label& label) {
  std::vector<float> values;
  values.reserve(static_cast<std::size_t>(label.swath_width) * static_cast<std::size_t>(label.swath_height));
  // A line whose values are all finite is taken whole; the test (|v| at
  // most the greatest float, false for NaN) is one the compiler vectorises.
  for (int l = label.z_offset; l < label.z_offset + label.swath_height; ++l) {
    const float* row = plane + static_cast<std::size_t>(l) * FRAME_SAMPLES + label.x_offset;
    const float* row_end = row + label.swath_width;
    int unusable = 0;
    for (const float* v = row; v != row_end; ++v) {
      unusable += std::fabs(*v) <= std::numeric_limits<float>::max() ? 0 : 1;
    }
    if (unusable == 0) {
      values.insert(values.end(), row, row_end);
    } else {
      std::copy_if(row, row_end, std::back_inserter(values), [](float v) { return std::isfinite(v); });
    }
  }
  return percentile_stretch(values);
}

std::vector<band_stretch> stretches_of(const band_planes& planes, const cube_label& label) {
  std::vector<band_stretch> stretches;
  for (int band = 0; band < FRAME_BANDS; ++band) stretches.push_back(stretch_of(planes, label, band));
  return stretches;
}

preview_image colour_composite(const band_planes& planes, const cube_label& label, const rgb_wavelengths& rgb,
                               const std::vector<band_stretch>& stretches) {
  const int bands[3] = {nearest_band(rgb.red), nearest_band(rgb.green), nearest_band(rgb.blue)};
  const int longer = std::max(label.swath_width, label.swath_height);
  const int k = std::max(1, (256 + longer - 1) / std::max(longer, 1));
  preview_image image{{label.swath_width * k, label.swath_height * k, 3, 8}, {}};
  image.pixels.resize(image.shape.row_bytes() * static_cast<std::size_t>(image.shape.height));
  constexpr unsigned char BLACK[3] = {0, 0, 0};
  for_each_swath_position(label, [&](int s, int l, std::size_t at) {
    unsigned char colour[3];
    bool measured = true;
    for (int c = 0; c < 3; ++c) {
      const float value = planes.plane(bands[c])[at];
      measured = measured && !std::isnan(value);
      colour[c] = stretches[static_cast<std::size_t>(bands[c])].apply(value);
    }
    // The mark's colour is never a measured one.
    if (std::equal(colour, colour + 3, NO_DATA_MAGENTA)) colour[2] = 254;
    const int x0 = (s - label.x_offset) * k;
    const int y0 = (l - label.z_offset) * k;
    for (int y = y0; y < y0 + k; ++y) {
      unsigned char* out = &image.pixels[static_cast<std::size_t>(y) * image.shape.row_bytes() +
                                         static_cast<std::size_t>(x0) * 3];
      for (int x = x0; x < x0 + k; ++x, out += 3) {
        const unsigned char* drawn = measured ? colour : (x / 2 + y / 2) % 2 == 0 ? NO_DATA_MAGENTA : BLACK;
        std::copy(drawn, drawn + 3, out);
      }
    }
  });
  return image;
}

namespace {

// The digits 0 to 9 in a 3 x 5 pixel font, each row of a digit three bits,
// its leftmost pixel the highest; the point is one pixel wide, on the
// bottom row.
constexpr unsigned char DIGIT_ROWS[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};
constexpr unsigned char POINT_ROWS[5] = {0, 0, 0, 0, 1};
constexpr int DIGIT_WIDTH = 3;
constexpr int DIGIT_HEIGHT = 5;

int glyph_width(char c) { return c == '.' ? 1 : DIGIT_WIDTH; }

// The width of `text` (digits and points) drawn one pixel apart.
int text_width(const std::string& text) {
  int width = -1;
  for (const char c : text) width += glyph_width(c) + 1;
  return width;
}

// NO_DATA_MAGENTA's bytes as a little-endian word.
constexpr std::uint32_t NO_DATA_WORD =
    NO_DATA_MAGENTA[0] | NO_DATA_MAGENTA[1] << 8 | NO_DATA_MAGENTA[2] << 16;

// `word`'s four bytes at `out`, the least significant first.
void store_little_endian(std::uint32_t word, unsigned char* out) {
  const unsigned char bytes[4] = {static_cast<unsigned char>(word), static_cast<unsigned char>(word >> 8),
                                  static_cast<unsigned char>(word >> 16),
                                  static_cast<unsigned char>(word >> 24)};
  std::memcpy(out, bytes, 4);
}

// Stores the pixels of `words` (as NO_DATA_WORD) from `out` on, each `f`
// times, three bytes apart: a word's fourth byte is overwritten by the next
// pixel's, the last pixel's is left out. One store a pixel, where three
// bytes each would take three.
void store_pixels(const std::vector<std::uint32_t>& words, int f, unsigned char* out) {
  if (words.empty()) return;
  const std::size_t last = words.size() - 1;
  if (f == 1) {
    for (std::size_t x = 0; x < last; ++x) store_little_endian(words[x], out + 3 * x);
    out += 3 * last;
  } else {
    for (std::size_t x = 0; x < last; ++x) {
      for (int copy = 0; copy < f; ++copy, out += 3) store_little_endian(words[x], out);
    }
    for (int copy = 1; copy < f; ++copy, out += 3) store_little_endian(words[last], out);
  }
  const unsigned char bytes[3] = {static_cast<unsigned char>(words[last]),
                                  static_cast<unsigned char>(words[last] >> 8),
                                  static_cast<unsigned char>(words[last] >> 16)};
  std::memcpy(out, bytes, 3);
}

// Paints the pixel (x, y) of an RGB picture MARK_WHITE.
void mark_white(preview_image& picture, int x, int y) {
  unsigned char* pixel = picture.pixels.data() + static_cast<std::size_t>(y) * picture.shape.row_bytes() +
                         static_cast<std::size_t>(x) * 3;
  std::fill_n(pixel, 3, MARK_WHITE);
}

// Draws `text` in MARK_WHITE glyphs one pixel apart, its left column at
// `left`, its top at `top`; the caller keeps it inside.
void draw_text(preview_image& sheet, const std::string& text, int left, int top) {
  for (const char c : text) {
    const int w = glyph_width(c);
    const unsigned char* rows = c == '.' ? POINT_ROWS : DIGIT_ROWS[c - '0'];
    for (int y = 0; y < DIGIT_HEIGHT; ++y) {
      for (int x = 0; x < w; ++x) {
        if ((rows[y] >> (w - 1 - x) & 1) != 0) mark_white(sheet, left + x, top + y);
      }
    }
    left += w + 1;
  }
}

// The margin's columns: a band number ends at column 11, a wavelength starts
// at column 15.
constexpr int NUMBER_RIGHT = 11;
constexpr int WAVELENGTH_LEFT = 15;

}  // namespace

int sheet_enlargement(const cube_label& label) {
  const int longer = std::max(1, std::max(label.swath_width, label.swath_height));
  return (SHEET_MIN_TILE + longer - 1) / longer;
}

preview_image contact_sheet(const band_planes& planes, const cube_label& label,
                            const std::vector<band_stretch>& stretches) {
  constexpr int COLUMNS = 22;
  constexpr int ROWS = 16;
  const int f = sheet_enlargement(label);
  const int w = label.swath_width * f;
  const int h = label.swath_height * f;
  preview_image sheet{{SHEET_MARGIN + COLUMNS * w + COLUMNS - 1, ROWS * h + ROWS - 1, 3, 8}, {}};
  const std::size_t row_bytes = sheet.shape.row_bytes();
  // Drawn a row of tiles at a time, band after band, each band's plane read
  // in order: the row's pixels (a few hundred kilobytes) stay in cache
  // until they are all drawn, and the sheet's megabytes are written once.
  // The margin and the gaps between tiles are grey; the marks go on last.
  sheet.pixels.reserve(row_bytes * static_cast<std::size_t>(sheet.shape.height));
  const auto samples = static_cast<std::size_t>(label.swath_width);
  std::vector<std::uint32_t> words(samples);
  const std::size_t swath_start =
      static_cast<std::size_t>(label.z_offset) * FRAME_SAMPLES + static_cast<std::size_t>(label.x_offset);
  for (int tile_row = 0; tile_row < ROWS; ++tile_row) {
    if (tile_row > 0) sheet.pixels.insert(sheet.pixels.end(), row_bytes, GAP_GREY);
    const std::size_t top = sheet.pixels.size();
    sheet.pixels.insert(sheet.pixels.end(), static_cast<std::size_t>(h) * row_bytes, GAP_GREY);
    for (int column = 0; column < COLUMNS; ++column) {
      const int band = tile_row * COLUMNS + column;
      // A copy: the bytes written could otherwise alias it, and it would be
      // read again for every sample.
      const band_stretch stretch = stretches[static_cast<std::size_t>(band)];
      unsigned char* tile =
          sheet.pixels.data() + top + static_cast<std::size_t>(SHEET_MARGIN + column * (w + 1)) * 3;
      for (int line = 0; line < label.swath_height; ++line) {
        const float* in = planes.plane(band) + swath_start + static_cast<std::size_t>(line) * FRAME_SAMPLES;
        // Each sample's pixel as a little-endian word, its three bytes and
        // a fourth: grey, or magenta where the position has no value, in a
        // loop on vectors (a selection, no branch).
        for (std::size_t x = 0; x < samples; ++x) {
          words[x] = std::isnan(in[x]) ? NO_DATA_WORD : stretch.apply(in[x]) * 0x010101u;
        }
        unsigned char* drawn = tile + static_cast<std::size_t>(line * f) * row_bytes;
        store_pixels(words, f, drawn);
        for (int copy = 1; copy < f; ++copy)
          std::memcpy(drawn + static_cast<std::size_t>(copy) * row_bytes, drawn,
                      static_cast<std::size_t>(w) * 3);
      }
    }
  }

  // The first band of every row, or of every k-th, numbered in the margin
  // with its wavelength.
  const int pitch = h + 1;
  const int every = (DIGIT_HEIGHT + 1 + pitch - 1) / pitch;
  for (int row = 0; row < ROWS; row += every) {
    if (row * pitch + DIGIT_HEIGHT > sheet.shape.height) continue;
    const int band = row * COLUMNS;
    const std::string number = std::to_string(band);
    draw_text(sheet, number, NUMBER_RIGHT + 1 - text_width(number), row * pitch);
    // d.dd: the table's wavelengths lie between 0.35 and 5.2.
    draw_text(sheet, format("%.2f", band_wavelengths[static_cast<std::size_t>(band)]), WAVELENGTH_LEFT,
              row * pitch);
  }

  // The VIS | IR boundary through the gaps: band 96 is neither the first of
  // its row nor in the last row.
  static_assert(VIS_BANDS % COLUMNS != 0 && VIS_BANDS / COLUMNS + 1 < ROWS, "the boundary is a step");
  const int boundary_x = SHEET_MARGIN + VIS_BANDS % COLUMNS * (w + 1) - 1;
  const int above = VIS_BANDS / COLUMNS * pitch - 1;
  const int below = above + pitch;
  for (int x = boundary_x; x < sheet.shape.width; ++x) mark_white(sheet, x, above);
  for (int y = above; y <= below; ++y) mark_white(sheet, boundary_x, y);
  for (int x = SHEET_MARGIN; x <= boundary_x; ++x) mark_white(sheet, x, below);

  return sheet;
}

namespace {

// A step of 1, 2 or 5 times a power of ten that cuts `range` into about
// five parts.
double nice_step(double range) {
  const double rough = range / 5.0;
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  for (const double factor : {1.0, 2.0, 5.0}) {
    if (factor * power >= rough) return factor * power;
  }
  return 10.0 * power;
}

// The spectrum picture's layout in pixels: each panel is PANEL_HEIGHT high
// from its top, its value axis at PLOT_LEFT, the wavelengths X_MIN to X_MAX
// in micrometres across to PLOT_RIGHT.
constexpr double SVG_WIDTH = 800, SVG_HEIGHT = 640, PLOT_LEFT = 80, PLOT_RIGHT = 780;
constexpr double PANEL_TOPS[2] = {84, 360};
constexpr double PANEL_HEIGHT = 216;
constexpr double X_MIN = 0.25, X_MAX = 5.25;
constexpr const char* VIS_COLOUR = "#1f5fb4";
constexpr const char* IR_COLOUR = "#c0392b";

// Text for the picture: valid UTF-8 (a name is bytes) without the control
// characters XML forbids, each byte of either as U+FFFD; markup escaped.
std::string svg_text(const std::string& text) {
  const std::string readable = readable_utf8(text);
  std::string out;
  for (const char c : readable)
    out += static_cast<unsigned char>(c) < 0x20 ? "\xEF\xBF\xBD" : std::string(1, c);
  return escape_markup(out);
}

double x_of(double wavelength) {
  return PLOT_LEFT + (wavelength - X_MIN) / (X_MAX - X_MIN) * (PLOT_RIGHT - PLOT_LEFT);
}

// One panel of the spectrum picture: `spectrum` against wavelength, headed
// by `heading`, its value axis from the least of 0 and its finite values to
// the greatest, in whole steps of nice_step. A line per channel, broken
// where a value is not finite; "no data" where none is.
std::string spectrum_panel(const std::vector<double>& spectrum, const std::vector<float>& wavelengths,
                           double top, const std::string& heading, const std::string& value_axis) {
  const double bottom = top + PANEL_HEIGHT;
  double high = 0.0;
  double low = 0.0;
  bool any = false;
  for (const double v : spectrum) {
    if (!std::isfinite(v)) continue;
    high = std::max(high, v);
    low = std::min(low, v);
    any = true;
  }
  const double step = nice_step(high > low ? high - low : 1.0);
  const double first_tick = std::floor(low / step);
  const double last_tick = std::max(std::ceil(high / step), first_tick + 1);
  const double y_min = first_tick * step;
  const double y_max = last_tick * step;
  const auto y_of = [&](double value) { return bottom - (value - y_min) / (y_max - y_min) * PANEL_HEIGHT; };

  std::string svg = format(R"(<text x="%.1f" y="%.1f" font-weight="bold">)", PLOT_LEFT, top - 8) +
                    escape_markup(heading) + "</text>\n";
  // Axes, ticks and their labels.
  svg += format(R"(<path d="M%.1f %.1f )", PLOT_LEFT, top) + format("V%.1f ", bottom) +
         format("H%.1f\" ", PLOT_RIGHT) + "fill=\"none\" stroke=\"black\"/>\n";
  for (double w = 0.5; w <= 5.0 + 1e-9; w += 0.5) {
    svg += format(R"(<path d="M%.1f %.1f v5" stroke="black"/>)", x_of(w), bottom) +
           format(R"(<text x="%.1f" y="%.1f" text-anchor="middle">)", x_of(w), bottom + 18) +
           format("%.1f", w) + "</text>\n";
  }
  // Each tick a whole multiple of the step, so that 0 is written 0.
  for (double tick = first_tick; tick <= last_tick; ++tick) {
    svg += format(R"(<path d="M%.1f %.1f h-5" stroke="black"/>)", PLOT_LEFT, y_of(tick * step)) +
           format(R"(<text x="%.1f" y="%.1f" text-anchor="end">)", PLOT_LEFT - 8, y_of(tick * step) + 4) +
           format("%g", tick * step) + "</text>\n";
  }
  const double middle = top + PANEL_HEIGHT / 2;
  svg += format("<text x=\"18\" y=\"%.1f\" text-anchor=\"middle\" transform=\"rotate(-90 18 %.1f)\">", middle,
                middle) +
         escape_markup(value_axis) + "</text>\n";
  if (!any) {
    svg += format(R"(<text x="%.1f" y="%.1f" text-anchor="middle" fill="#666">no data</text>)",
                  (PLOT_LEFT + PLOT_RIGHT) / 2, middle) +
           "\n";
  }

  const auto line = [&](int first, int last, const char* colour) {
    std::string d;
    bool pen_down = false;
    for (int b = first; b < last; ++b) {
      const double v = spectrum[static_cast<std::size_t>(b)];
      if (!std::isfinite(v)) {
        pen_down = false;
        continue;
      }
      d += format(pen_down ? "L%.1f %.1f " : "M%.1f %.1f ", x_of(wavelengths[static_cast<std::size_t>(b)]),
                  y_of(v));
      pen_down = true;
    }
    if (d.empty()) return std::string();
    d.pop_back();
    return "<path d=\"" + d + "\" fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"1.5\"/>\n";
  };
  return svg + line(0, VIS_BANDS, VIS_COLOUR) + line(VIS_BANDS, FRAME_BANDS, IR_COLOUR);
}

}  // namespace

std::vector<float> picture_wavelengths(const cube_label& label) {
  std::vector<float> wavelengths = band_axis(label);
  if (!std::all_of(wavelengths.begin(), wavelengths.end(), [](float w) { return w >= X_MIN && w <= X_MAX; }))
    wavelengths.assign(band_wavelengths.begin(), band_wavelengths.end());
  return wavelengths;
}

std::string spectrum_svg(const band_planes& planes, const cube_label& label, const std::string& cube_name,
                         const chain_outcomes& stages) {
  // The two spectra: the mean over the swath and the brightest position's.
  // A band's values are summed per sample down the swath's lines, then the
  // samples' sums in order; a position's, in band order. The loops select
  // rather than branch on a value's being finite, so the compiler vectorises
  // them across samples.
  std::vector<double> mean(FRAME_BANDS, 0.0);
  std::vector<int> finite(FRAME_BANDS, 0);
  std::vector<double> position_sum(band_planes::PLANE_VALUES, 0.0);
  std::vector<int> position_count(band_planes::PLANE_VALUES, 0);
  const auto first = static_cast<std::size_t>(label.x_offset);
  const auto last = first + static_cast<std::size_t>(label.swath_width);
  for (int b = 0; b < FRAME_BANDS; ++b) {
    const float* plane = planes.plane(b);
    double sample_sum[FRAME_SAMPLES] = {};
    int sample_count[FRAME_SAMPLES] = {};
    for (int l = label.z_offset; l < label.z_offset + label.swath_height; ++l) {
      const std::size_t row = static_cast<std::size_t>(l) * FRAME_SAMPLES;
      for (std::size_t s = first; s < last; ++s) {
        const float value = plane[row + s];
        const bool usable = std::isfinite(value);
        const double counted = usable ? value : 0.0;
        sample_sum[s] += counted;
        sample_count[s] += usable ? 1 : 0;
        position_sum[row + s] += counted;
        position_count[row + s] += usable ? 1 : 0;
      }
    }
    for (std::size_t s = first; s < last; ++s) {
      mean[static_cast<std::size_t>(b)] += sample_sum[s];
      finite[static_cast<std::size_t>(b)] += sample_count[s];
    }
  }
  double brightest_mean = -std::numeric_limits<double>::infinity();
  int brightest_s = label.x_offset;
  int brightest_l = label.z_offset;
  for_each_swath_position(label, [&](int s, int l, std::size_t at) {
    if (position_count[at] > 0 && position_sum[at] / position_count[at] > brightest_mean) {
      brightest_mean = position_sum[at] / position_count[at];
      brightest_s = s;
      brightest_l = l;
    }
  });
  const std::size_t brightest_at =
      static_cast<std::size_t>(brightest_l) * FRAME_SAMPLES + static_cast<std::size_t>(brightest_s);
  std::vector<double> brightest(FRAME_BANDS);
  for (int b = 0; b < FRAME_BANDS; ++b) {
    const auto at = static_cast<std::size_t>(b);
    mean[at] = finite[at] > 0 ? mean[at] / finite[at] : std::numeric_limits<double>::quiet_NaN();
    const float value = planes.plane(b)[brightest_at];
    brightest[at] = std::isfinite(value) ? value : std::numeric_limits<double>::quiet_NaN();
  }

  std::string svg = format(R"(<svg xmlns="http://www.w3.org/2000/svg" width="%.0f" height="%.0f" )",
                           SVG_WIDTH, SVG_HEIGHT) +
                    "font-family=\"sans-serif\" font-size=\"12\">\n" +
                    "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n" +
                    "<text x=\"400\" y=\"24\" text-anchor=\"middle\" font-size=\"15\">" +
                    svg_text(spectrum_title(label, cube_name)) + "</text>\n";
  // The legend, one row between the title and the panels: an entry for each
  // channel that has a line, the mean's having a point wherever the
  // brightest position's has one.
  const auto drawn = [&mean](int first, int end) {
    return std::any_of(mean.begin() + first, mean.begin() + end, [](double v) { return std::isfinite(v); });
  };
  std::string legend;
  double legend_x = 0;
  for (const auto& [name, colour, first, end] : {std::make_tuple("VIS", VIS_COLOUR, 0, VIS_BANDS),
                                                 std::make_tuple("IR", IR_COLOUR, VIS_BANDS, FRAME_BANDS)}) {
    if (!drawn(first, end)) continue;
    legend += format(R"(<path d="M%.0f 0 h24" stroke=")", legend_x) + colour +
              format(R"(" stroke-width="3"/><text x="%.0f" y="4">)", legend_x + 30) + name + "</text>\n";
    legend_x += 80;
  }
  if (!legend.empty())
    svg += "<g transform=\"translate(" + format("%.0f", PLOT_LEFT) + " 46)\">\n" + legend + "</g>\n";
  const std::string value_axis = value_name(stages);
  const std::vector<float> wavelengths = picture_wavelengths(label);
  svg +=
      spectrum_panel(mean, wavelengths, PANEL_TOPS[0], "mean over the swath", value_axis) +
      spectrum_panel(brightest, wavelengths, PANEL_TOPS[1],
                     format("brightest position, sample %.0f, line %.0f", brightest_s + 1, brightest_l + 1),
                     value_axis);
  svg += format(R"(<text x="%.1f" y="%.1f" text-anchor="middle">Wavelength (&#181;m)</text>)",
                (PLOT_LEFT + PLOT_RIGHT) / 2, SVG_HEIGHT - 16) +
         "\n</svg>\n";
  return svg;
}

std::string spectrum_title(const cube_label& label, const std::string& cube_name) {
  constexpr const char* SEPARATOR = " \xC2\xB7 ";  // a middle dot, in UTF-8
  std::string title = cube_name;
  for (const label_field& field : LABEL_FIELDS) {
    const std::string key = field.key;
    if (key != "target_name" && key != "start_time" && key != "observation_id") continue;
    field_value value = value_of(field, label);
    // A time that has no calendar form, as the label writes it.
    if (!value.present && field.kind == field_kind::time) value = raw_value(field, label);
    if (value.present && !value.text.empty()) title += SEPARATOR + value.text;
  }
  return title;
}

std::string value_name(const chain_outcomes& stages) {
  // Indexed by calib_stage.
  constexpr const char* DONE[] = {
      "VIS dark current subtraction", "IR background removal",      "VIS flatfielding", "IR flatfielding",
      "VIS responsivity correction",  "IR responsivity correction", "solar division",
  };
  static_assert(std::size(DONE) == CALIB_STAGE_COUNT, "one entry per calibration stage");
  const auto ran = [&stages](int stage) {
    return stages[static_cast<std::size_t>(stage)].status == stage_status::ran;
  };
  int last = CALIB_STAGE_COUNT - 1;
  while (last >= 0 && !ran(last)) --last;
  if (last < 0) return "Raw value (no calibration stage ran)";
  // The VIS stage and its IR counterpart stand side by side, VIS first.
  const auto stage = static_cast<calib_stage>(last);
  const bool pair_done = (stage == calib_stage::ir_flatfield || stage == calib_stage::ir_responsivity ||
                          stage == calib_stage::ir_background) &&
                         ran(last - 1);
  if (!pair_done) return std::string("Value after ") + DONE[last];
  if (stage == calib_stage::ir_background)
    return "Value after VIS dark current subtraction and IR background removal";
  return std::string("Value after VIS and ") + DONE[last];
}

}  // namespace lamina
