/*
 * Takes one cube from its file to its band images, with the frame as the shared state: the core
 * fills it, each calibration stage changes it in place, and the writer reads the result. The label
 * must pass its check before the summary or the core uses it. Messages go to the caller's console,
 * and a failure to open or read the label ends the run before any calibration.
 */
#include "driver/convert.h"

#include <cstdio>

#include "calib/flatfield.h"
#include "calib/ir_background.h"
#include "calib/responsivity.h"
#include "calib/solar.h"
#include "calib/vis_dark.h"
#include "cube/cube_reader.h"
#include "output/band_writer.h"
#include "platform/platform.h"

namespace lamina {
namespace {

void print_summary(const run_settings& settings, const cube_label& label, console& out) {
  out.print(
      "\nCube %s -> %s\nScale factor: %.2f\n\nSwath width = %d, height = %d\n"
      "Sampling mode: VIS = %s, IR = %s\nExposure: VIS = %.0f, IR = %.0f\n\n",
      settings.cube_path.c_str(), settings.output_dir.c_str(), static_cast<double>(settings.scale_factor),
      label.swath_width, label.swath_height, label.sampling_mode_vis.c_str(), label.sampling_mode_ir.c_str(),
      static_cast<double>(label.exposure_vis), static_cast<double>(label.exposure_ir));
}

}  // namespace

int convert_cube(const run_settings& settings, calibration_source& calib, console& out) {
  const char* cube_path = settings.cube_path.c_str();
  file_handle file(std::fopen(cube_path, "rb"));
  if (!file) {
    out.print("%s\n\n", BANNER);
    out.print("ERROR opening %s!\n", cube_path);
    return -1;
  }

  cube_label label;
  read_label(file.get(), label);
  // A read error before the END line is reported as such, because the label is then only partly
  // filled and checking it would blame its contents. Once END has been found, label_problem alone
  // decides.
  const std::string problem = (!label.end_found && std::ferror(file.get()))
                                  ? std::string("The file cannot be read")
                                  : label_problem(label);
  if (!problem.empty()) {
    out.print("ERROR reading %s! %s\n", cube_path, problem.c_str());
    return -1;
  }
  print_summary(settings, label, out);

  spectral_frame frame;
  ir_background_table background(static_cast<std::size_t>(FRAME_LINES) * FRAME_BANDS);
  const bool complete = read_core(file.get(), label, frame, background);
  file.reset();
  // A file cut short is no failure: the run goes on with zeros for the missing samples, and the
  // exit status still comes from writing the images.
  if (!complete) {
    out.print("WARNING: %s ends inside its core; the missing samples read as 0\n", cube_path);
  }

  // The calibration chain: each stage tests its own label values.
  subtract_vis_dark(frame, label, calib, out);
  remove_ir_background(frame, label, background);
  apply_vis_flatfield(frame, label, calib, out);
  apply_ir_flatfield(frame, label, calib, out);
  apply_vis_responsivity(frame, label, settings.scale_factor, calib, out);
  apply_ir_responsivity(frame, label, settings.scale_factor, calib, out);
  divide_solar_spectrum(frame, calib, out);

  return write_band_images(frame, settings.cube_path, settings.output_dir, out);
}

int run_lamina(int argc, const char* const* argv, console& out) {
  out.print("%s\n", BANNER);
  const std::optional<run_settings> settings = parse_command_line(argc, argv);
  if (!settings) {
    out.print("Usage: LAMINA <filename.qub> [scale] [outdir]\n");
    return 1;
  }
  // One source serves all the stages of this conversion; it must outlive the call, which takes it
  // by reference.
  calibration_source calib(settings->calib_dir);
  return convert_cube(*settings, calib, out);
}

}  // namespace lamina
