// One cube's conversion, from the cube file to its 352 band images, and what
// happened on the way. Nothing here prints: the programs turn the result
// into console lines.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "calib/calib_chain.h"
#include "conversion/version.h"
#include "cube/cube_label.h"
#include "output/band_sink.h"
#include "output/band_writer.h"

namespace lamina {

enum class message_kind { error, warning, information };

struct conversion_message {
  message_kind kind;
  std::string text;  // as printed, without its last line feed
};

enum class conversion_status {
  converted,        // every image written
  cube_not_opened,  // the cube file did not open
  cube_unreadable,  // it opened but cannot be read (a folder)
  label_refused,    // its label cannot be converted
  image_failed,     // an image could not be written
};

struct conversion_request {
  std::string cube_path;
  std::string output_dir;  // empty (images beside the cube) or ending with a separator
  float scale_factor;
  calib_source& calib;
  band_sink* sink = nullptr;       // where the images go; files encoded by libpng's defaults when null
  unsigned threads = 1;            // threads sharing the calibration stages and the bands
  bool sample_statistics = false;  // the result's images.statistics filled
};

struct conversion_result {
  conversion_status status = conversion_status::cube_not_opened;
  // In order: the run summary (information), a WARNING for a core cut short,
  // an ERROR line per calibration stage that could not use its file, and the
  // ERROR line that ended the conversion.
  std::vector<conversion_message> messages;
  int system_error = 0;  // errno when the cube did not open or could not be read
  std::string refusal;   // why the label was refused
  cube_label label;      // as read, once the cube opened
  bool core_complete = true;
  chain_outcomes stages;
  // The calibrated frame, as the band writer received it, once the
  // conversion got that far.
  std::shared_ptr<const spectral_frame> frame;
  band_write_result images;

  bool converted() const { return status == conversion_status::converted; }
  // Converted, but with a WARNING or with a calibration stage's ERROR line.
  bool has_problems() const;
  // The first WARNING or ERROR line, or an empty text.
  std::string first_problem() const;
  // The status lamina ends with: 0 when converted, -1 otherwise.
  int exit_status() const { return converted() ? 0 : -1; }
};

// Opens the cube, reads and checks its label, loads the core into a fresh
// frame, runs the calibration chain with files from request.calib and writes
// the band images. A cube refused before its images leaves none; an image
// that fails leaves the earlier bands' images.
conversion_result convert_cube(const conversion_request& request);

}  // namespace lamina
