// One cube's conversion, from the cube file to its 352 band images, and what
// happened on the way. Nothing here prints: the programs turn the result
// into console lines.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calib/calib_chain.h"
#include "conversion/version.h"
#include "cube/cube_label.h"
#include "cube/quality.h"
#include "output/band_sink.h"
#include "output/band_writer.h"
#include "platform/file_failure.h"

namespace lamina {

enum class message_kind { error, warning, information };

struct conversion_message {
  message_kind kind;
  std::string text;  // as printed, without its last line feed
};

enum class conversion_status {
  cube_not_opened,  // the cube file did not open
  cube_unreadable,  // it is no regular file, or it opened but cannot be read
  label_refused,    // its label cannot be converted
  calibrated,       // the frame is calibrated; no image written yet
  image_failed,     // an image could not be written
  converted,        // every image written
};

struct conversion_request {
  std::string cube_path;
  std::string output_dir;  // empty (images beside the cube) or ending with a separator
  float scale_factor;
  calib_source& calib;
  band_sink* sink = nullptr;  // where the images go; files encoded by libpng's defaults when null
  unsigned threads = 1;       // threads sharing the calibration stages and the bands
  calib_stage until = calib_stage::solar;  // the chain's last stage
  // The cube file's bytes, when the caller has read it whole (to hash it):
  // the conversion reads these, not the file again.
  const std::vector<unsigned char>* cube_bytes = nullptr;
};

struct conversion_result {
  conversion_status status = conversion_status::cube_not_opened;
  // In order: the run summary (information), a WARNING for a core cut short,
  // an ERROR line per calibration stage that could not use its file, and the
  // ERROR line that ended the conversion.
  std::vector<conversion_message> messages;
  std::optional<file_failure> failure;  // the cube's file, or an image's, when that ended the conversion
  std::string refusal;                  // why the label was refused
  cube_label label;                     // as read, once the cube opened
  bool core_complete = true;
  chain_outcomes stages;
  // The calibrated frame, as the band writer receives it, and the quality
  // of each core sample of the swath, once the conversion got that far.
  std::shared_ptr<const spectral_frame> frame;
  std::shared_ptr<const swath_quality> quality;
  band_write_result images;

  bool converted() const { return status == conversion_status::converted; }
  // Whether the label was read and accepted: the label's values are the cube's.
  bool label_read() const { return status >= conversion_status::calibrated; }
  // Converted, but with a WARNING or with a calibration stage's ERROR line.
  bool has_problems() const;
  // The first WARNING or ERROR line, if there is one.
  std::optional<std::string> first_problem() const;
  // The status lamina ends with: 0 when converted, -1 otherwise.
  int exit_status() const { return converted() ? 0 : -1; }
};

// lamina's ERROR line (without its line feed) for a failed read or write:
//   ERROR opening <file>!                      (it could not be opened or created)
//   ERROR writing <file>!                      (an image's bytes could not be written)
//   ERROR reading <file>! The file cannot be read[: <kind>, not a regular file]
std::string error_line(const file_failure& failure);

// Opens the cube (a regular file only), reads and checks its label, loads
// the core into a fresh frame and runs the calibration chain with files from
// request.calib: status `calibrated` and the frame, or why not.
conversion_result calibrate_cube(const conversion_request& request);

// The WARNING and ERROR lines of a conversion.
std::vector<std::string> problem_lines(const conversion_result& conversion);

// Writes the band images of a calibrated cube into `sink`, named after
// `name_source` (the cube's path, or its name when the images go into a
// folder of their own) in `output_dir`: status `converted`, or
// `image_failed` with its ERROR line. The earlier bands' images stay.
void write_images(conversion_result& result, const std::string& name_source, const std::string& output_dir,
                  band_sink& sink, unsigned threads);

// calibrate_cube, then write_images into request.sink (files of libpng's
// defaults when it is null). A cube refused before its images leaves none;
// an image that fails leaves the earlier bands' images.
conversion_result convert_cube(const conversion_request& request);

}  // namespace lamina
