#include "calib/solar.h"

namespace lamina {

void divide_solar_spectrum(spectral_frame& frame, calibration_source& calib, console& out) {
  const calib_block block = calib.load(calib_file::solar);
  if (!report_unloaded(block, "Solar spectrum divide", out)) return;
  const double scale = static_cast<double>(SOLAR_SCALE);
  for_each_frame_value(frame, *block.values, FRAME_SIZED_BLOCK, {0, FRAME_BANDS}, {0, FRAME_LINES},
                       {0, FRAME_SAMPLES}, [scale](float& value, double solar) {
                         value = static_cast<float>(static_cast<double>(value) / (solar * scale));
                       });
}

}  // namespace lamina
