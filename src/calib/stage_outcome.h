// What a calibration stage did.
#pragma once

#include <string>

#include "calib/calib_files.h"

namespace lamina {

enum class stage_status {
  not_reached,  // the conversion ended before the stage
  ran,
  not_needed,  // its label condition left the frame as it was
  not_opened,  // its file did not open
  too_short,   // its file lacks part of its block
  count,       // the number of statuses
};
constexpr int STAGE_STATUS_COUNT = static_cast<int>(stage_status::count);

struct stage_outcome {
  stage_status status = stage_status::not_reached;
  std::string path;      // the file read or tried; empty for a stage without one
  int system_error = 0;  // errno of a file that did not open
};

// A stage whose label condition left the frame as it was.
inline stage_outcome stage_not_needed() { return {stage_status::not_needed, {}, 0}; }

// A stage that ran with `block`, or the reason it could not.
inline stage_outcome stage_outcome_of(const calib_block& block) {
  switch (block.status) {
    case calib_status::loaded:
      return {stage_status::ran, block.path, 0};
    case calib_status::not_opened:
      return {stage_status::not_opened, block.path, block.system_error};
    case calib_status::too_short:
      break;
  }
  return {stage_status::too_short, block.path, 0};
}

}  // namespace lamina
