#include "output/envi_cube.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "cube/label_fields.h"
#include "output/band_wavelengths.h"
#include "output/preview.h"
#include "platform/byte_order.h"
#include "platform/name_text.h"

namespace lamina {
namespace {

// A text for a header value: printable ASCII, each other byte and those
// that would end a value or a list ('{', '}', ',', '%') written %XX.
std::string header_text(const std::string& bytes) {
  std::string text;
  for (const char c : escaped_bytes(bytes)) {
    if (c == '{' || c == '}' || c == ',') {
      char code[4];
      std::snprintf(code, sizeof code, "%%%02X", static_cast<unsigned char>(c));
      text += code;
    } else {
      text += c;
    }
  }
  return text;
}

// The shortest decimal that reads back as `value`, whatever the locale.
std::string decimal(float value) {
  char text[32];
  return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// `value` with five decimals, whatever the locale: as the band images'
// names give the band's wavelength.
std::string five_decimals(float value) {
  char text[32];
  return std::string(
      text,
      std::to_chars(text, text + sizeof text, static_cast<double>(value), std::chars_format::fixed, 5).ptr);
}

// The header lines both files share: size, position, bands.
std::string common_header(const cube_label& label, int data_type, const std::string& description) {
  std::string header = "ENVI\ndescription = {" + description + "}\n";
  header += "samples = " + std::to_string(label.swath_width) + "\n";
  header += "lines = " + std::to_string(label.swath_height) + "\n";
  header += "bands = " + std::to_string(FRAME_BANDS) + "\n";
  header += "header offset = 0\nfile type = ENVI Standard\n";
  header += "data type = " + std::to_string(data_type) + "\ninterleave = bsq\n";
  header += std::string("byte order = ") + (host_is_little_endian() ? "0" : "1") + "\n";
  header += "x start = " + std::to_string(label.x_offset + 1) + "\n";
  header += "y start = " + std::to_string(label.z_offset + 1) + "\n";
  const std::vector<float> centers = band_axis(label);
  header += "wavelength units = Micrometers\nwavelength = {";
  for (int band = 0; band < FRAME_BANDS; ++band)
    header += (band ? ", " : "") + decimal(centers[static_cast<std::size_t>(band)]);
  header += "}\nband names = {";
  for (int band = 0; band < FRAME_BANDS; ++band) {
    char number[8];
    std::snprintf(number, sizeof number, "%03d", band);
    header += (band ? ", band " : "band ") + std::string(number) + " " +
              five_decimals(band_wavelengths[static_cast<std::size_t>(band)]) + " um";
  }
  return header + "}\n";
}

// What the description says of the observation: the cube, its target and
// its start time, where the label gives them.
std::string observation(const cube_label& label, const std::string& cube_name) {
  std::string text = "cube " + cube_name;
  for (const label_field& field : LABEL_FIELDS) {
    if (field.item != label_item::identity) continue;
    if (std::strcmp(field.key, "target_name") != 0 && std::strcmp(field.key, "start_time") != 0) continue;
    const field_value value = value_of(field, label);
    if (value.present) text += std::string("; ") + field.keyword + " " + value.text;
  }
  return header_text(text);
}

}  // namespace

envi_cube encode_envi_cube(band_tiles& planes, const cube_label& label, const swath_quality& quality,
                           const envi_cube_facts& facts, envi_cube earlier) {
  envi_cube cube;
  const auto width = static_cast<std::size_t>(label.swath_width);
  const auto height = static_cast<std::size_t>(label.swath_height);
  // Every byte is written below: a block already of the size is not
  // filled first.
  cube.values = std::move(earlier.values);
  cube.values.resize(width * height * FRAME_BANDS * sizeof(float));
  cube.quality = std::move(earlier.quality);
  std::uint8_t* out = cube.values.data();
  for (int band = 0; band < FRAME_BANDS; ++band) {
    for (std::size_t line = 0; line < height; ++line) {
      const float* row = planes.plane(band) +
                         (static_cast<std::size_t>(label.z_offset) + line) * FRAME_SAMPLES + label.x_offset;
      std::memcpy(out, row, width * sizeof(float));
      out += width * sizeof(float);
    }
  }
  cube.quality.assign(quality.data(), quality.data() + quality.size());

  std::string header = common_header(
      label, 4,
      observation(label, facts.cube_name) + "; " + header_text(facts.values_note) + "; NaN: no measurement");
  header += "bbl = {";
  for (int band = 0; band < FRAME_BANDS; ++band)
    header += (band ? ", " : "") + std::string(band_has_data(quality, band) ? "1" : "0");
  header += "}\ndata ignore value = nan\ndefault bands = {";
  for (std::size_t c = 0; c < 3; ++c) header += (c ? ", " : "") + std::to_string(facts.default_bands[c] + 1);
  cube.values_header = header + "}\n";

  cube.quality_header =
      common_header(label, 1,
                    observation(label, facts.cube_name) +
                        "; quality of each sample: 0 a measurement; 1 a negative count read as 0; 2 NULL: no "
                        "data taken; 4 low saturation; 8 high saturation; 16 missing: beyond the end of the "
                        "file");
  return cube;
}

}  // namespace lamina
