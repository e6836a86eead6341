#include "conversion/convert.h"

#include <cerrno>
#include <cstdio>

#include "cube/cube_reader.h"
#include "output/band_encoder.h"
#include "platform/platform.h"

namespace lamina {
namespace {

std::string summary_text(const conversion_request& request, const cube_label& label) {
  char text[1024];
  std::snprintf(text, sizeof text,
                "\nCube %s -> %s\nScale factor: %.2f\n\nSwath width = %d, height = %d\n"
                "Sampling mode: VIS = %s, IR = %s\nExposure: VIS = %.0f, IR = %.0f\n",
                request.cube_path.c_str(), request.output_dir.c_str(),
                static_cast<double>(request.scale_factor), label.swath_width, label.swath_height,
                label.sampling_mode_vis.c_str(), label.sampling_mode_ir.c_str(),
                static_cast<double>(label.exposure_vis), static_cast<double>(label.exposure_ir));
  return text;
}

}  // namespace

bool conversion_result::has_problems() const { return converted() && !first_problem().empty(); }

std::string conversion_result::first_problem() const {
  for (const conversion_message& message : messages) {
    if (message.kind != message_kind::information) return message.text;
  }
  return {};
}

conversion_result convert_cube(const conversion_request& request) {
  conversion_result result;
  const auto say = [&result](message_kind kind, std::string text) {
    result.messages.push_back({kind, std::move(text)});
  };
  const char* cube_path = request.cube_path.c_str();

  errno = 0;
  file_handle file(std::fopen(cube_path, "rb"));
  if (!file) {
    result.system_error = errno;
    say(message_kind::error, "ERROR opening " + request.cube_path + "!");
    return result;
  }

  errno = 0;
  read_label(file.get(), result.label);
  if (!result.label.end_found && std::ferror(file.get())) {
    result.status = conversion_status::cube_unreadable;
    result.system_error = errno;
    say(message_kind::error, "ERROR reading " + request.cube_path + "! The file cannot be read");
    return result;
  }
  result.refusal = label_problem(result.label);
  if (!result.refusal.empty()) {
    result.status = conversion_status::label_refused;
    say(message_kind::error, "ERROR reading " + request.cube_path + "! " + result.refusal);
    return result;
  }
  say(message_kind::information, summary_text(request, result.label));

  cube_core core = read_core(file.get(), result.label);
  file.reset();
  result.core_complete = core.complete;
  if (!core.complete) {
    say(message_kind::warning,
        "WARNING: " + request.cube_path + " ends inside its core; the missing samples read as 0");
  }

  result.stages = run_calib_chain(core.frame, result.label, core.background, request.scale_factor,
                                  request.calib, request.threads);
  for (int stage = 0; stage < CALIB_STAGE_COUNT; ++stage) {
    std::string problem =
        stage_problem(static_cast<calib_stage>(stage), result.stages[static_cast<std::size_t>(stage)]);
    if (!problem.empty()) say(message_kind::error, std::move(problem));
  }

  const libpng_encoder encoder;
  file_sink files(encoder);
  result.frame = std::make_shared<const spectral_frame>(std::move(core.frame));
  result.images = write_band_images(*result.frame, request.cube_path, request.output_dir,
                                    request.sink != nullptr ? *request.sink : files, request.threads,
                                    request.sample_statistics ? &result.label : nullptr);
  if (!result.images.ok()) {
    result.status = conversion_status::image_failed;
    say(message_kind::error, write_problem(result.images));
    return result;
  }
  result.status = conversion_status::converted;
  return result;
}

}  // namespace lamina
