/*
 * Takes one cube through reading, calibration and image writing, gathering the outcome in a
 * conversion_result. calibrate_cube() reads the cube, runs the calibration chain and moves the
 * frame into the result; write_images() needs that frame, and convert_cube() joins the two.
 * Problems are added as messages in the order they are found, while the status tells how far the
 * run got. A cube that cannot be read or is refused ends the run, but a core cut short or a stage
 * problem is just reported.
 */
#include "conversion/convert.h"

#include <cstdio>

#include "cube/cube_reader.h"
#include "output/band_encoder.h"
#include "platform/file_failure.h"

namespace lamina {
namespace {

// printf's %.Nf of `value`.
std::string fixed(double value, int decimals) {
  char text[512];  // the longest double with 2 decimals is 312 characters
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// The run summary lamina prints once the label is read.
std::string run_summary(const conversion_request& request, const cube_label& label) {
  return "\nCube " + request.cube_path + " -> " + request.output_dir +
         "\nScale factor: " + fixed(static_cast<double>(request.scale_factor), 2) +
         "\n\nSwath width = " + std::to_string(label.swath_width) +
         ", height = " + std::to_string(label.swath_height) +
         "\nSampling mode: VIS = " + label.sampling_mode_vis + ", IR = " + label.sampling_mode_ir +
         "\nExposure: VIS = " + fixed(static_cast<double>(label.exposure_vis), 0) +
         ", IR = " + fixed(static_cast<double>(label.exposure_ir), 0) + "\n";
}

}  // namespace

// False while converted() is false, even with errors among the messages, so a failed run must be
// told by its status.
bool conversion_result::has_problems() const { return converted() && first_problem().has_value(); }

std::optional<std::string> conversion_result::first_problem() const {
  for (const conversion_message& message : messages) {
    if (message.kind != message_kind::information) return message.text;
  }
  return std::nullopt;
}

std::string error_line(const file_failure& failure) {
  switch (failure.step) {
    case file_step::writing:
      return "ERROR writing " + failure.path + "!";
    case file_step::reading:
      return "ERROR reading " + failure.path + "! The file cannot be read" +
             (failure.detail.empty() ? "" : ": " + failure.detail);
    // Failures to create or rename share the wording for opening, and their detail is left out.
    case file_step::opening:
    case file_step::creating:
    case file_step::renaming:
      break;
  }
  return "ERROR opening " + failure.path + "!";
}

conversion_result calibrate_cube(const conversion_request& request) {
  conversion_result result;
  const auto say = [&result](message_kind kind, std::string text) {
    result.messages.push_back({kind, std::move(text)});
  };
  const auto fail = [&](conversion_status status, file_failure failure) {
    result.status = status;
    // The line is built before the failure is moved away below.
    say(message_kind::error, error_line(failure));
    result.failure = std::move(failure);
  };

  // Bytes in memory take precedence; cube_path is then still used in messages and as the source of
  // image names.
  cube_file cube = request.cube_bytes != nullptr
                       ? read_cube_bytes(request.cube_bytes->data(), request.cube_bytes->size())
                       : read_cube_file(request.cube_path);
  // Moved before the checks, so a failed result also carries whatever label the reader returned.
  result.label = std::move(cube.label);
  if (cube.failure) {
    const bool opened = cube.failure->step != file_step::opening;
    fail(opened ? conversion_status::cube_unreadable : conversion_status::cube_not_opened,
         std::move(*cube.failure));
    return result;
  }
  if (!cube.refusal.empty()) {
    result.refusal = std::move(cube.refusal);
    result.status = conversion_status::label_refused;
    // Uses result.refusal, since cube.refusal has been moved from.
    say(message_kind::error, "ERROR reading " + request.cube_path + "! " + result.refusal);
    return result;
  }
  say(message_kind::information, run_summary(request, result.label));

  // Relies on the reader supplying a core whenever it reports neither failure nor refusal.
  cube_core& core = *cube.core;
  result.core_complete = core.complete;
  if (!core.complete) say(message_kind::warning, "WARNING: " + cut_short_warning(request.cube_path));

  result.stages = run_calib_chain(core.frame, result.label, core.background, request.scale_factor,
                                  request.calib, request.threads, request.until);
  // A stage problem adds a message without changing the status, so convert_cube() still writes the
  // images.
  for (int stage = 0; stage < CALIB_STAGE_COUNT; ++stage) {
    std::optional<std::string> problem =
        stage_problem(static_cast<calib_stage>(stage), result.stages[static_cast<std::size_t>(stage)]);
    if (problem) say(message_kind::error, std::move(*problem));
  }
  // The frame is moved, not copied, so the chain must be finished with it by now.
  result.frame = std::make_shared<const spectral_frame>(std::move(core.frame));
  result.quality = std::make_shared<const swath_quality>(std::move(core.quality));
  result.status = conversion_status::calibrated;
  return result;
}

// Needs a result that calibrate_cube() left as calibrated, since it dereferences the frame.
void write_images(conversion_result& result, const std::string& name_source, const std::string& output_dir,
                  band_sink& sink, unsigned threads) {
  result.images = write_band_images(*result.frame, name_source, output_dir, sink, threads);
  if (!result.images.ok()) {
    result.status = conversion_status::image_failed;
    result.messages.push_back({message_kind::error, error_line(*result.images.failure)});
    // Copied, so result.images keeps its own record of the failure.
    result.failure = result.images.failure;
    return;
  }
  result.status = conversion_status::converted;
}

conversion_result convert_cube(const conversion_request& request) {
  conversion_result result = calibrate_cube(request);
  if (result.status != conversion_status::calibrated) return result;
  const libpng_encoder encoder;
  file_sink files(encoder);
  write_images(result, request.cube_path, request.output_dir, request.sink != nullptr ? *request.sink : files,
               request.threads);
  return result;
}

// Lists warnings and errors whatever the status, unlike has_problems().
std::vector<std::string> problem_lines(const conversion_result& conversion) {
  std::vector<std::string> lines;
  for (const conversion_message& message : conversion.messages) {
    if (message.kind != message_kind::information) lines.push_back(message.text);
  }
  return lines;
}

}  // namespace lamina
