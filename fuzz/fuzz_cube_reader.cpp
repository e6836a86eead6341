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
  if (!lamina::label_problem(label)) lamina::read_core(file, label);
  std::fclose(file);
  return 0;
}
