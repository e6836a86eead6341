/*
 * Computes a synthetic cube and the calibration files that undo its instrument effects, all from
 * fixed formulas, so equal options give equal bytes. For each core item sample_core_value() first
 * decides on special values and otherwise takes the count from sample_counts(), which multiplies
 * scene, sunlight, responsivity, exposure and detector pattern. write_sample_cube() collects
 * label, core and suffix items in memory and writes them in one go. sample_calib_values() reuses
 * the same helpers and constants, so a change to the count model has to be mirrored there or the
 * two outputs stop matching.
 */
#include "sample_cube.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "calib/calib_files.h"
#include "cube/cube_label.h"
#include "output/band_wavelengths.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace lamina {
namespace {

// Calibrated values come out near reflectance x TARGET_LEVEL, which the band
// images show x 10: a reflectance of 0.75 fills about 70% of 16 bits.
constexpr double TARGET_LEVEL = 6000.0;
// Counts per unit of reflectance x solar x responsivity x exposure.
constexpr double VIS_GAIN = 60.0;
// Both gains return in sample_calib_values(), where they cancel the gain in the counts.
constexpr double IR_GAIN = 120.0;

// In micrometres. The band is not checked, so it has to be an index into the table, from 0.
double wavelength(int band) { return static_cast<double>(band_wavelengths[static_cast<std::size_t>(band)]); }

// A 5,800 K black body, 1 at its peak.
double solar(int band) {
  // Planck's law without its constant factor, which cancels in the division by the peak value.
  // Lambda is in micrometres and 14387.77 is the second radiation constant in micrometre kelvins;
  // at 5,800 K the peak lies at 2897.77 / 5800 = 0.4996.
  const auto planck = [](double lambda) {
    return 1.0 / (std::pow(lambda, 5.0) * (std::exp(14387.77 / (lambda * 5800.0)) - 1.0));
  };
  return planck(wavelength(band)) / planck(0.4996);
}

// Smooth in wavelength; it lifts the faint long-wavelength end so that the
// product solar x responsivity stays between about 0.3 and 1.
double responsivity(int band) {
  // Multiplied by solar this leaves solar to the power 0.15 times a ripple of 0.7 to 1. Where
  // solar has dropped to 0.001, the product is still about 0.35 times the ripple.
  return std::pow(solar(band), -0.85) * (0.85 + 0.15 * std::sin(wavelength(band) * 1.7));
}

// 1 at the centre and about 0.61 one width away. reflectance() uses it as 1 - depth x gauss to cut
// absorption bands into a spectrum.
double gauss(double x, double centre, double width) {
  const double z = (x - centre) / width;
  return std::exp(-0.5 * z * z);
}

// A faint sensitivity pattern of the detector, about +-2%.
double flat_pattern(int s, int l, int b) {
  // The remainder 0 to 4 becomes -2 to 2, so the factor runs from 0.98 to 1.02. Sample and line
  // are frame positions, not swath positions; the flat fields are computed from the same ones.
  return 1.0 + 0.01 * static_cast<double>((s * 7 + l * 13 + b) % 5 - 2);
}

// Deterministic noise in [-1, 1).
double noise(int s, int l, int b) {
  // Unsigned arithmetic is used because it wraps on overflow, where signed overflow would be
  // undefined. The result depends on the position alone, so the order of calls does not matter.
  std::uint32_t h = static_cast<std::uint32_t>(s) * 73856093u ^ static_cast<std::uint32_t>(l) * 19349663u ^
                    static_cast<std::uint32_t>(b) * 83492791u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  // The remainder 0 to 19999 maps to -1 up to 0.9999.
  return static_cast<double>(h % 20000u) / 10000.0 - 1.0;
}

// The scene's reflectance at frame sample x, line y.
double reflectance(int x, int y, double lambda) {
  // The body is a disc of radius 26 about the frame's centre, which lies between samples 31 and
  // 32. On the middle lines it covers samples 6 to 57.
  const double dx = (x - 31.5) / 26.0;
  const double dy = (y - 31.5) / 26.0;
  const double r2 = dx * dx + dy * dy;
  // Outside the disc is dark sky. Leaving here also keeps the square root below from getting a
  // negative argument.
  if (r2 >= 1.0) return 0.0;
  const double limb = 0.35 + 0.65 * std::sqrt(1.0 - r2);
  const double belts = 0.78 + 0.22 * std::cos(dy * 10.0);
  const double rock = (0.45 + 0.12 * std::sin(lambda * 2.3)) * belts *
                      (1.0 - 0.35 * gauss(lambda, 0.62, 0.02)) * (1.0 - 0.55 * gauss(lambda, 0.89, 0.025)) *
                      (1.0 - 0.45 * gauss(lambda, 2.3, 0.08)) * (1.0 - 0.6 * gauss(lambda, 3.3, 0.1)) *
                      (1.0 - 0.7 * gauss(lambda, 4.26, 0.03));
  const double ice = 0.85 * (1.0 - 0.5 * gauss(lambda, 1.5, 0.08)) * (1.0 - 0.6 * gauss(lambda, 2.0, 0.1)) *
                     (1.0 - 0.9 * gauss(lambda, 3.05, 0.2));
  // Share of ice, growing towards low line numbers: none at dy = -0.45, all at dy = -0.65. Lines
  // up to 14 are pure ice, 15 to 19 a blend and 20 onwards rock.
  const double cap = std::clamp((-dy - 0.45) * 5.0, 0.0, 1.0);
  return limb * (rock * (1.0 - cap) + ice * cap);
}

// High byte first, as the label's MSB_INTEGER promises. Negative values arrive in two's
// complement: -8192 is 0xE000 and becomes E0 00.
void put_be16(std::vector<unsigned char>& out, unsigned value) {
  out.push_back(static_cast<unsigned char>(value >> 8 & 0xFF));
  out.push_back(static_cast<unsigned char>(value & 0xFF));
}

bool write_file(const std::string& path, const std::vector<unsigned char>& bytes) {
  file_handle file(std::fopen(path.c_str(), "wb"));
  if (!file) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
  // Buffered data may reach the disk only on closing, so a full disk can show up here first.
  // fclose stands before && so that the file is closed after a short write too, and release()
  // keeps the handle from closing it again.
  return std::fclose(file.release()) == 0 && written;
}

std::string quoted(const std::string& word) { return "\"" + word + "\""; }

// Asks whether an option was given, not how large it is: a fraction of 0 also brings the
// special-value keywords into the label.
bool has_special_values(const sample_cube_options& o) {
  return o.vis_off || o.saturated || o.null_fraction || o.negative_fraction || o.cut_core;
}

// A fraction of 0 to 1; anything else is brought into that range (NaN to 0).
double bounded_fraction(double fraction) { return fraction >= 0.0 ? std::min(fraction, 1.0) : 0.0; }

// Where item i of 0 to n-1 lands in a fixed shuffle of 0 to n-1 (one per
// `salt`): a mixing bijection on the next power of two, applied again until
// it lands below n. Taking the items that land below k picks exactly k of
// them, spread over the whole range.
std::uint64_t shuffled(std::uint64_t i, std::uint64_t n, std::uint64_t salt) {
  // Also covers n = 0, for which the loop below could never find a value under n.
  if (i >= n) return i;
  int bits = 0;
  while ((std::uint64_t{1} << bits) < n) ++bits;
  // For n = 100 this gives 7 bits and a mask of 127; results from 100 to 127 are sent through the
  // rounds again.
  const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
  const int shift = (bits + 1) / 2;
  std::uint64_t x = i;
  // This ends for every i below n: repeating a one-to-one mapping runs in a cycle that leads back
  // to i itself at the latest. Two different items cannot meet, so the picked count is exact.
  do {
    for (int round = 0; round < 3; ++round) {
      x = (x * 0x9E3779B97F4A7C15u + salt) & mask;  // an odd multiplier keeps it one to one
      x ^= x >> shift;
    }
  } while (x >= n);
  return x;
}

// How many of n items a fraction picks.
std::uint64_t picked_count(double fraction, std::uint64_t n) {
  // Rounded to the nearest whole item: 0.2 of 64 positions is 12.8 and picks 13.
  return static_cast<std::uint64_t>(std::llround(bounded_fraction(fraction) * static_cast<double>(n)));
}

// Separate salts give the null positions and the negative counts unrelated shuffles. Changing one
// changes which items are picked, and so the bytes of the cube.
constexpr std::uint64_t NULL_SALT = 0x6A09E667u;
constexpr std::uint64_t NEGATIVE_SALT = 0xBB67AE85u;

std::string sample_label(const sample_cube_options& o, int qube_record) {
  char buffer[512];
  std::string text = "CCSD3ZF0000100000001ABCD3IF0LBL200000001 = SFDU_LABEL\r\n";
  const auto add = [&text](const std::string& line) { text += line + "\r\n"; };
  add("/* File structure */");
  add("RECORD_TYPE = FIXED_LENGTH");
  add("RECORD_BYTES = 512");
  // The fixed width of 8 keeps the label's length the same whatever the record number.
  // write_sample_cube() relies on this when it measures the label with a record number of 0.
  std::snprintf(buffer, sizeof buffer, "^QUBE = %8d", qube_record);
  add(buffer);
  if (o.identity) {
    const sample_identity& id = *o.identity;
    add("");
    add("/* Identification */");
    add("MISSION_NAME = " + quoted(id.mission_name));
    add("INSTRUMENT_HOST_NAME = " + quoted(id.instrument_host_name));
    add("INSTRUMENT_ID = " + quoted(id.instrument_id));
    add("TARGET_NAME = " + quoted(id.target_name));
    add("START_TIME = " + id.start_time);
    add("STOP_TIME = " + id.stop_time);
    add("SPACECRAFT_CLOCK_START_COUNT = " + quoted(id.spacecraft_clock_start_count));
    add("OBSERVATION_ID = " + quoted(id.observation_id));
    add("PRODUCT_ID = " + quoted(id.product_id));
  } else {
    add("MISSION_NAME = \"SYNTHETIC\"");
    add("INSTRUMENT_ID = \"LAMINA-SAMPLE\"");
  }
  add("");
  add("/* Qube structure */");
  add("OBJECT = QUBE");
  add("   AXES = 3");
  add("   AXIS_NAME = (SAMPLE,BAND,LINE)");
  std::snprintf(buffer, sizeof buffer, "   CORE_ITEMS = (%d,%d,%d)", o.swath_width, o.band_count,
                o.swath_height);
  add(buffer);
  add("   CORE_ITEM_BYTES = 2");
  add("   CORE_ITEM_TYPE = MSB_INTEGER");
  add("   CORE_NULL = -8192");
  if (has_special_values(o)) {
    const std::pair<const char*, int> special[] = {
        {"CORE_LOW_REPR_SATURATION", DEFAULT_CORE_LOW_REPR_SATURATION},
        {"CORE_LOW_INSTR_SATURATION", DEFAULT_CORE_LOW_INSTR_SATURATION},
        {"CORE_HIGH_REPR_SATURATION", DEFAULT_CORE_HIGH_REPR_SATURATION},
        {"CORE_HIGH_INSTR_SATURATION", DEFAULT_CORE_HIGH_INSTR_SATURATION},
        {"CORE_VALID_MINIMUM", SAMPLE_VALID_MINIMUM}};
    for (const auto& [keyword, value] : special) {
      std::snprintf(buffer, sizeof buffer, "   %s = %d", keyword, value);
      add(buffer);
    }
  }
  std::snprintf(buffer, sizeof buffer, "   SUFFIX_ITEMS = (%d,%d,%d)", o.suffix_samples, o.suffix_bands,
                o.suffix_lines);
  add(buffer);
  add("   SUFFIX_BYTES = 4");
  // Pairs are written IR first, then VIS, here and in the two mode keywords. With VIS off the
  // exposure and sampling mode given in the options are overridden.
  std::snprintf(buffer, sizeof buffer, "   EXPOSURE_DURATION = (%f,%f)", o.exposure_ir,
                o.vis_off ? -999.0 : o.exposure_vis);
  add(buffer);
  add("   SAMPLING_MODE_ID = (" + quoted(o.sampling_mode_ir) + "," +
      quoted(o.vis_off ? "N/A" : o.sampling_mode_vis) + ")");
  add("   BACKGROUND_SAMPLING_MODE_ID = (" + quoted(o.background_mode_ir) + "," +
      quoted(o.background_mode_vis) + ")");
  std::snprintf(buffer, sizeof buffer, "   X_OFFSET = %d", o.x_offset);
  add(buffer);
  std::snprintf(buffer, sizeof buffer, "   Z_OFFSET = %d", o.z_offset);
  add(buffer);
  add("   /* Band centres in micrometres, spread over several lines */");
  std::string centres = "   BAND_BIN_CENTER = (";
  for (int b = 0; b < FRAME_BANDS; ++b) {
    // Archive labels give 5.12250 for the last band, where the file names
    // keep the built-in table's 5.10800.
    const double centre = b == FRAME_BANDS - 1 ? 5.1225 : wavelength(b);
    std::snprintf(buffer, sizeof buffer, "%.5f%s", centre, b + 1 < FRAME_BANDS ? "," : ")");
    centres += buffer;
    // Breaks the list after eight bands and after the last one. The single condition keeps a last
    // band that also completes a group of eight from being written twice.
    if (b % 8 == 7 || b + 1 == FRAME_BANDS) {
      add(centres);
      centres = "      ";
    }
  }
  add("END_OBJECT = QUBE");
  add("END");
  return text;
}

// Adds nothing when the size is already a multiple: 1300 bytes grow to 1536, 1536 stay.
void pad_to_record(std::vector<unsigned char>& bytes, unsigned char fill) {
  while (bytes.size() % LABEL_RECORD_BYTES != 0) bytes.push_back(fill);
}

}  // namespace

int sample_background(int l, int b) {
  int value = 300 + 3 * l + static_cast<int>(40.0 * std::sin(b * 0.05));
  if ((l * 31 + b) % 97 == 0) value += 400;  // a stray reading now and then
  return value;
}

sample_cube_options archive_like_cube() {
  sample_cube_options options;
  options.swath_width = 16;
  options.swath_height = 4;
  options.x_offset = 25;
  options.z_offset = 30;
  options.vis_off = true;
  options.negative_fraction = 0.2;
  // The lambda holds its own copy of the options, taken while counts is still empty. It therefore
  // outlives this function and does not contain itself.
  options.counts = [options](int s, int l, int b) {
    const int counts = sample_counts(options, s, l, b);
    // Shrinks ordinary counts to 0 to 32 but passes a negative value through, since dividing would
    // turn the null of -8192 into -8.
    return counts < 0 ? counts : counts / 1000;
  };
  return options;
}

int sample_counts(const sample_cube_options& o, int s, int l, int b) {
  // The offset counts from 1 and s from 0: an offset of 25 puts swath sample 0 at frame sample 24.
  // Scene and pattern follow the frame, so a shifted swath shows another part of the same picture.
  const int x = o.x_offset - 1 + s;
  const int y = o.z_offset - 1 + l;
  const bool vis = b < VIS_BANDS;
  const double exposure = vis ? o.exposure_vis : o.exposure_ir;
  const double gain = vis ? VIS_GAIN : IR_GAIN;
  double counts =
      reflectance(x, y, wavelength(b)) * solar(b) * responsivity(b) * exposure * gain * flat_pattern(x, y, b);
  counts *= 1.0 + 0.004 * noise(x, y, b);
  // An offset of 0 to 3 counts on top of the 0.4% noise above. Swapping x and y draws a different
  // noise value from the same function wherever x and y differ.
  counts += 1.5 + 1.5 * noise(y, x, b);
  if (vis && o.background_mode_vis == "ZERO_SUB") {
    // Has to agree with the two planes of the dark models in sample_calib_values(). With an
    // exposure of 320, x = 1 and band 10 it adds 320 x 0.06 + 20 + 1 = 40.2 counts.
    counts += exposure * (0.05 + 0.01 * (x % 4)) + 20.0 + 0.1 * b;  // the dark current
  }
  // Returned before the clamp, which would turn the negative null value into 0.
  if (x == 0 && y == FRAME_LINES - 1) return DEFAULT_CORE_NULL;  // a dead pixel in the corner
  return static_cast<int>(std::clamp(counts, 0.0, 32767.0));
}

int sample_core_value(const sample_cube_options& o, int s, int l, int b) {
  const bool vis = b < VIS_BANDS;
  // The order of these tests is the order of precedence: VIS off, saturated, null, negative, then
  // the ordinary count. A saturated position stays saturated even if the shuffle would pick it as
  // null.
  if (vis && o.vis_off) return DEFAULT_CORE_NULL;
  if (o.saturated && o.saturated->sample == s && o.saturated->line == l) {
    return vis ? DEFAULT_CORE_LOW_INSTR_SATURATION : DEFAULT_CORE_HIGH_INSTR_SATURATION;
  }
  // A negative size would become a huge number when converted to unsigned, hence the lower limit
  // of 0.
  const auto width = static_cast<std::uint64_t>(std::max(o.swath_width, 0));
  const auto positions = width * static_cast<std::uint64_t>(std::max(o.swath_height, 0));
  const std::uint64_t position = static_cast<std::uint64_t>(l) * width + static_cast<std::uint64_t>(s);
  // The band takes no part in the choice, so a picked position is null throughout its spectrum. A
  // 16 x 4 swath has 64 positions, of which a fraction of 0.2 takes 13.
  if (o.null_fraction &&
      shuffled(position, positions, NULL_SALT) < picked_count(*o.null_fraction, positions)) {
    return DEFAULT_CORE_NULL;
  }
  if (!vis && o.negative_fraction) {
    constexpr std::uint64_t IR_BANDS = FRAME_BANDS - VIS_BANDS;
    // Here each IR value is numbered on its own, so negative counts are scattered over bands as
    // well as positions.
    const std::uint64_t count = position * IR_BANDS + static_cast<std::uint64_t>(b - VIS_BANDS);
    const std::uint64_t rank = shuffled(count, positions * IR_BANDS, NEGATIVE_SALT);
    if (rank < picked_count(*o.negative_fraction, positions * IR_BANDS)) {
      // Reuses the rank as the value: rank 0 gives -1, and the largest remainder gives
      // SAMPLE_VALID_MINIMUM itself, so the result never falls below the valid range.
      return -1 - static_cast<int>(rank % static_cast<std::uint64_t>(-SAMPLE_VALID_MINIMUM));
    }
  }
  return o.counts ? o.counts(s, l, b) : sample_counts(o, s, l, b);
}

bool write_sample_cube(const std::string& path, const sample_cube_options& o) {
  // The label has to state where the core starts, which depends on the label's own length. It is
  // built once to be measured and again with the real record number.
  const int label_length = static_cast<int>(sample_label(o, 0).size());
  // Rounds up to whole records and adds 1 because records count from 1. With 512-byte records a
  // label of 1300 bytes fills records 1 to 3 and the core starts in record 4.
  const int qube_record = (label_length + LABEL_RECORD_BYTES - 1) / LABEL_RECORD_BYTES + 1;
  const std::string label = sample_label(o, qube_record);
  std::vector<unsigned char> bytes(label.begin(), label.end());
  pad_to_record(bytes, ' ');
  const std::size_t core_start = bytes.size();

  const int width = std::max(o.swath_width, 0);
  // The sample runs fastest, then the band, then the line, as AXIS_NAME states. Each band's row of
  // samples is followed directly by its sample suffix items.
  for (int l = 0; l < o.swath_height; ++l) {
    for (int b = 0; b < FRAME_BANDS; ++b) {
      for (int s = 0; s < width; ++s) {
        put_be16(bytes, static_cast<unsigned>(sample_core_value(o, s, l, b)) & 0xFFFF);
      }
      for (int item = 0; item < o.suffix_samples; ++item) {
        if (item == 0) {
          put_be16(bytes, 0xFFFF);  // not read
          // A suffix item has 4 bytes and the background sits in the last two. A caller's own
          // background function takes the place of sample_background().
          put_be16(bytes, static_cast<unsigned>(o.background ? o.background(l, b) : sample_background(l, b)));
        } else {
          bytes.insert(bytes.end(), 4, 0xDD);
        }
      }
    }
    const std::size_t band_suffix =
        (static_cast<std::size_t>(o.suffix_samples) * 4 * static_cast<std::size_t>(width) +
         static_cast<std::size_t>(o.suffix_samples) * 4) *
        static_cast<std::size_t>(std::max(o.suffix_bands, 0));
    bytes.insert(bytes.end(), band_suffix, 0xEE);
  }
  // The fraction applies to everything after the label, suffix items included, and the label stays
  // whole. Padding is left out here, as it would lengthen the file again after the cut.
  if (o.cut_core) {
    const double core_bytes = static_cast<double>(bytes.size() - core_start);
    bytes.resize(core_start + static_cast<std::size_t>(bounded_fraction(*o.cut_core) * core_bytes));
  } else {
    pad_to_record(bytes, 0);
  }
  return write_file(path, bytes);
}

namespace {

// A calibration file as the table lays it out: a short label padded to its
// offset (the dark models have none), then little-endian float32 values,
// band by band, line by line.
bool write_calib_file(const std::string& dir, calib_file file,
                      const std::function<double(int b, int l, int s)>& value) {
  const calib_file_layout& layout = layout_of(file);
  std::vector<unsigned char> bytes;
  if (layout.offset > 0) {
    const std::string label =
        "CCSD3ZF0000100000001ABCD3IF0LBL200000001 = SFDU_LABEL\r\n"
        "OBJECT = QUBE\r\n   NAME = \"" +
        std::string(layout.name) + "\"\r\nEND_OBJECT = QUBE\r\nEND\r\n";
    bytes.assign(label.begin(), label.end());
    // Fills up with blanks to the offset where the values begin. The offset has to be at least the
    // label's length, because resize would otherwise cut the label short.
    bytes.resize(static_cast<std::size_t>(layout.offset), ' ');
  }
  bytes.reserve(bytes.size() + layout.value_count() * 4);
  for (int b = 0; b < layout.bands; ++b) {
    for (int l = 0; l < layout.lines; ++l) {
      for (int s = 0; s < layout.samples; ++s) {
        const float v = static_cast<float>(value(b, l, s));
        std::uint32_t bits = 0;
        // Copying the bytes is the well-defined way to read a float's bit pattern. The shifts
        // below then put the low byte first on any host: 1.0 is 0x3F800000 and is written as 00 00
        // 80 3F.
        std::memcpy(&bits, &v, sizeof bits);
        for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<unsigned char>(bits >> (8 * k) & 0xFF));
      }
    }
  }
  return write_file(folder_prefix(dir) + layout.name, bytes);
}

// What each file holds, matching the counts of sample_counts().
std::function<double(int b, int l, int s)> sample_calib_values(calib_file file) {
  switch (file) {
    case calib_file::vis_lowres_dark_model:
    case calib_file::vis_hires_dark_model:
      // A constant plane and an exposure-coefficient plane, position i.
      return [](int plane, int j, int i) { return plane == 0 ? 20.0 + 0.1 * j : 0.05 + 0.01 * (i % 4); };
    case calib_file::vis_flatfield:
    case calib_file::vis_hires_flatfield:
      // VIS flat fields hold the reciprocal of the pattern that is in the counts, the IR ones
      // below the pattern itself, so the two kinds cannot be exchanged.
      return [](int b, int l, int s) { return 1.0 / flat_pattern(s, l, b); };
    case calib_file::ir_flatfield:
    case calib_file::ir_hires_flatfield:
      return [](int b, int l, int s) { return flat_pattern(s, l, b); };
    case calib_file::vis_perf:
      // The responsivity is in the denominator here and in the numerator for IR. For a
      // responsivity of 1 the values are 6000 / (60 x 1e5) = 0.001 and 120 x 1e12 / 6000 = 2e10.
      return [](int b, int, int) { return TARGET_LEVEL / (responsivity(b) * VIS_GAIN * 1e5); };
    case calib_file::ir_perf:
      return [](int b, int, int) { return responsivity(b) * IR_GAIN * 1e12 / TARGET_LEVEL; };
    case calib_file::solar:
    case calib_file::count:
      break;
  }
  // Serves the solar file. The count enumerator is listed only to complete the switch;
  // write_sample_calib() stops before it.
  return [](int b, int, int) { return solar(b); };
}

}  // namespace

// Needs an existing directory, since opening a file does not create one. It stops at the first
// failure and leaves the files already written in place.
bool write_sample_calib(const std::string& dir) {
  for (int file = 0; file < CALIB_FILE_COUNT; ++file) {
    const auto which = static_cast<calib_file>(file);
    if (!write_calib_file(dir, which, sample_calib_values(which))) return false;
  }
  return true;
}

}  // namespace lamina
