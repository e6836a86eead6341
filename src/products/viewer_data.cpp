/*
 * Turns the swath's calibrated values and quality flags into the text of one JavaScript call.
 * encode_viewer_data() checks the swath against the frame, cuts it out of the full-frame planes
 * into a packed byte buffer, and writes the JSON around it piece by piece. Values pass through
 * float16_of() when the smaller encoding is asked for. Both buffers then go through
 * append_gzip_base64(), which appends to the same growing string, so the order of the appends is
 * the order of the keys.
 */
#include "products/viewer_data.h"

#include <libdeflate.h>
#include <nettle/base64.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "output/preview.h"

namespace lamina {
namespace {

// Values and flags compress little better at higher levels: the low bits
// of a float32 are noise.
constexpr int VIEWER_GZIP_LEVEL = 6;

// `bytes` gzipped, then in base64, as a JSON string.
void append_gzip_base64(std::string& out, const std::vector<unsigned char>& bytes) {
  const std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor(
      libdeflate_alloc_compressor(VIEWER_GZIP_LEVEL), libdeflate_free_compressor);
  if (!compressor) throw std::bad_alloc();
  // The bound is the worst case for this input size, so the compression cannot run out of room;
  // the buffer is then cut to the bytes really written.
  std::vector<unsigned char> packed(libdeflate_gzip_compress_bound(compressor.get(), bytes.size()));
  packed.resize(
      libdeflate_gzip_compress(compressor.get(), bytes.data(), bytes.size(), packed.data(), packed.size()));
  out += '"';
  const std::size_t at = out.size();
  // Base64 gives 4 characters for every 3 bytes begun, padding included: 10 bytes take 16. The raw
  // encoder writes exactly that many and no terminating NUL, so the closing quote follows
  // directly.
  out.resize(at + BASE64_ENCODE_RAW_LENGTH(packed.size()));
  base64_encode_raw(&out[at], packed.size(), packed.data());
  out += '"';
}

}  // namespace

std::uint16_t float16_of(float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
  const std::uint32_t exponent = (bits >> 23) & 0xFFu;
  const std::uint32_t mantissa = bits & 0x7FFFFFu;
  // A NaN's payload is dropped, but one mantissa bit must stay set or it would read as an
  // infinity.
  if (exponent == 0xFF) return static_cast<std::uint16_t>(sign | 0x7C00u | (mantissa != 0 ? 0x200u : 0u));
  const int biased = static_cast<int>(exponent) - 127 + 15;
  if (biased >= 31) return static_cast<std::uint16_t>(sign | 0x7C00u);
  std::uint32_t half = 0, rest = 0, midpoint = 0;
  if (biased > 0) {
    // For 1.0 the exponent 127 becomes 15 and the result is 0x3C00. The 13 mantissa bits that do
    // not fit decide the rounding.
    half = (static_cast<std::uint32_t>(biased) << 10) | (mantissa >> 13);
    rest = mantissa & 0x1FFFu;
    midpoint = 0x1000u;
  } else {
    // A binary16 subnormal: the value is h x 2^-24.
    const int shift = 14 - biased;
    // Below 2^-25 everything rounds to a signed zero. This also catches zeros and float32
    // subnormals, which have no implicit leading bit, and keeps the shifts below under 32.
    if (shift > 24) return sign;
    const std::uint32_t whole = mantissa | 0x800000u;
    half = whole >> shift;
    rest = whole & ((1u << shift) - 1u);
    midpoint = 1u << (shift - 1);
  }
  // A carry out of the mantissa steps the exponent, up to the infinity.
  if (rest > midpoint || (rest == midpoint && (half & 1u) != 0)) ++half;
  // 65520 lies midway between 0x7BFF (65504) and the next step; 0x7BFF is odd, so it rounds up to
  // 0x7C00, the infinity.
  return static_cast<std::uint16_t>(sign | half);
}

std::string encode_viewer_data(const band_planes& planes, const cube_label& label,
                               const swath_quality& quality, const std::array<int, 3>& composite_bands,
                               viewer_encoding encoding) {
  const int width = label.swath_width, height = label.swath_height;
  if (width < 1 || height < 1 || label.x_offset < 0 || label.z_offset < 0 ||
      label.x_offset + width > FRAME_SAMPLES || label.z_offset + height > FRAME_LINES ||
      quality.width() != width || quality.height() != height)
    return {};
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * FRAME_BANDS;
  const std::size_t value_size = encoding == viewer_encoding::float32 ? 4 : 2;
  std::vector<unsigned char> values(count * value_size);
  unsigned char* out = values.data();
  for (int band = 0; band < FRAME_BANDS; ++band) {
    for (int line = 0; line < height; ++line) {
      // Planes hold whole frames, so lines are FRAME_SAMPLES apart, not `width`.
      const float* row = planes.plane(band) +
                         static_cast<std::size_t>(label.z_offset + line) * FRAME_SAMPLES +
                         static_cast<std::size_t>(label.x_offset);
      for (int sample = 0; sample < width; ++sample) {
        std::uint32_t bits = 0;
        if (encoding == viewer_encoding::float32) {
          std::memcpy(&bits, row + sample, sizeof bits);
        } else {
          bits = float16_of(row[sample]);
        }
        // Shifting puts the low byte first whatever the host's byte order: 0x3C00 goes out as 00
        // 3C.
        for (std::size_t b = 0; b < value_size; ++b) *out++ = static_cast<unsigned char>(bits >> (8 * b));
      }
    }
  }
  const std::vector<unsigned char> flags(quality.data(), quality.data() + quality.size());

  std::string script = "lamina_viewer({\"layout\":1,\"encoding\":";
  script += encoding == viewer_encoding::float32 ? "\"float32\"" : "\"float16\"";
  script += ",\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) +
            ",\"sample\":" + std::to_string(label.x_offset + 1) +
            ",\"line\":" + std::to_string(label.z_offset + 1) + ",\"bands\":" + std::to_string(FRAME_BANDS) +
            ",\n\"wavelengths\":[";
  const std::vector<float> wavelengths = picture_wavelengths(label);
  for (int band = 0; band < FRAME_BANDS; ++band) {
    char number[32];
    std::snprintf(number, sizeof number, band > 0 ? ",%.5f" : "%.5f",
                  static_cast<double>(wavelengths[static_cast<std::size_t>(band)]));
    script += number;
  }
  script += "],\n\"composite\":[" + std::to_string(composite_bands[0]) + ',' +
            std::to_string(composite_bands[1]) + ',' + std::to_string(composite_bands[2]) +
            "],\n\"values_bytes\":" + std::to_string(values.size()) + ",\"values\":";
  append_gzip_base64(script, values);
  script += ",\n\"quality_bytes\":" + std::to_string(flags.size()) + ",\"quality\":";
  append_gzip_base64(script, flags);
  script += "});\n";
  return script;
}

}  // namespace lamina
