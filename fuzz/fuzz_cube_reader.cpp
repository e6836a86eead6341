// The label reader on arbitrary bytes, and the core reader on every label
// that passes the checks.
#include <cstdint>
#include <cstdio>

#include "cube/cube_reader.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = lamina::fuzz::input_file(data, size, "cube.qub");
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return 0;
  lamina::cube_label label;
  lamina::read_label(file, label);
  if (lamina::label_problem(label).empty()) {
    // One frame for every run: a fresh 5.7 MB block each time would cost
    // more than the reading. The reader writes only the swath.
    static lamina::spectral_frame frame;
    static lamina::ir_background_table background(lamina::FRAME_LINES * lamina::FRAME_BANDS);
    lamina::read_core(file, label, frame, background);
  }
  std::fclose(file);
  return 0;
}
