// The calibration stages fed arbitrary calibration values and frame values,
// under arbitrary labels that pass the checks.
//
// Input: label lines, a zero byte, then the bytes of float32 values. The
// lines are applied over a complete label; the values fill the frame, the
// recorded IR background and each calibration block (cyclically, each from
// its own start), and the low bits of the first bytes leave some files out.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "calib/calib_chain.h"
#include "output/band_writer.h"

namespace {

using namespace lamina;

// Fills `count` floats with the values over and over, starting at `start`.
void fill_cyclic(float* out, std::size_t count, const std::vector<float>& values, std::size_t start) {
  std::size_t filled = 0;
  for (std::size_t i = 0; i < values.size() && filled < count; ++i) {
    out[filled++] = values[(start + i) % values.size()];
  }
  while (filled < count) {  // double the filled stretch each step
    const std::size_t piece = std::min(filled, count - filled);
    std::memcpy(out + filled, out, piece * sizeof(float));
    filled += piece;
  }
}

cube_label label_from(const std::string& text) {
  cube_label label;
  for (const char* line : {"^QUBE = 2", "SUFFIX_ITEMS = (1,4,0)", "EXPOSURE_DURATION = (160,320)",
                           "SAMPLING_MODE_ID = (\"NORMAL\",\"NORMAL\")"}) {
    apply_label_line(line, label);
  }
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    apply_label_line(line.substr(0, 255).c_str(), label);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  label.end_found = true;
  return label;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::uint8_t* split = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
  if (split == nullptr) return 0;
  const cube_label label =
      label_from(std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(split - data)));
  if (label_problem(label)) return -1;

  std::vector<float> values((size - static_cast<std::size_t>(split - data) - 1) / 4);
  if (values.empty()) return 0;
  std::memcpy(values.data(), split + 1, values.size() * 4);
  const auto value = [&values](std::size_t i) { return values[i % values.size()]; };

  // The frame and the blocks are refilled in place for each input: fresh
  // blocks of 60 MB would cost more than the stages.
  static spectral_frame frame;
  fill_cyclic(frame.bands_at(0, 0), spectral_frame::VALUE_COUNT, values, 0);
  ir_background_table background;
  for (int l = 0; l < FRAME_LINES; ++l) {
    for (int b = 0; b < FRAME_BANDS; ++b) {
      const std::size_t i = static_cast<std::size_t>(l) * FRAME_BANDS + static_cast<std::size_t>(b);
      std::uint32_t bits = 0;
      const float v = value(i * 7);
      std::memcpy(&bits, &v, sizeof bits);
      background.at(l, b) = static_cast<std::uint16_t>(bits >> (i % 17));
    }
  }

  calib_source calib("nowhere");
  for (int file = 0; file < CALIB_FILE_COUNT; ++file) {
    if ((data[static_cast<std::size_t>(file) % size] & 3) == 0) continue;  // a missing file
    static std::shared_ptr<float_buffer> blocks[CALIB_FILE_COUNT];
    std::shared_ptr<float_buffer>& block = blocks[file];
    if (!block)
      block = std::make_shared<float_buffer>(layout_of(static_cast<calib_file>(file)).value_count());
    fill_cyclic(block->data(), block->size(), values, static_cast<std::size_t>(file) * 977);
    calib.provide(static_cast<calib_file>(file), block);
  }

  run_calib_chain(frame, label, background, value(3), calib);
  unsigned checksum = 0;
  for (int b = 0; b < FRAME_BANDS; ++b) checksum += band_sample(frame.at(b % 64, b / 64, b));
  return checksum == 0xFFFFFFFFu ? 1 : 0;
}
