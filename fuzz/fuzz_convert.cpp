// The whole conversion of one cube file against a small fixed calibration
// set, its band images kept in memory.
#include <cstdint>

#include "conversion/convert.h"
#include "fuzz_support.h"

namespace {

// Flat fields, responsivities and solar values of 1 and a zero dark model,
// shared by every run.
lamina::calib_source& fixed_calib() {
  static lamina::calib_source calib("calib", true);
  static const bool provided = [] {
    using lamina::calib_file;
    for (const calib_file file :
         {calib_file::vis_flatfield, calib_file::vis_hires_flatfield, calib_file::ir_flatfield,
          calib_file::ir_hires_flatfield, calib_file::vis_perf, calib_file::ir_perf, calib_file::solar}) {
      calib.provide(file, std::vector<float>(lamina::layout_of(file).value_count(), 1.0f));
    }
    for (const calib_file file : {calib_file::vis_lowres_dark_model, calib_file::vis_hires_dark_model}) {
      calib.provide(file, std::vector<float>(lamina::layout_of(file).value_count(), 0.0f));
    }
    return true;
  }();
  (void)provided;
  return calib;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lamina::memory_sink images;
  lamina::conversion_request request{lamina::fuzz::input_file(data, size, "cube.qub"), "images/", 1.0f,
                                     fixed_calib()};
  request.sink = &images;
  lamina::convert_cube(request);
  return 0;
}
