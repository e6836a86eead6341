// The calibration folder of a conversion run.
#pragma once

#include <optional>
#include <string>

#include "platform/status.h"

namespace lamina {

// `folder` stays the folder --calib gave; when none was (empty), it becomes
// the first of the places beside and above the program, started as `argv0`,
// that is a folder (see conversion/calib_lookup.h). Returns why the run is
// refused when that folder cannot be read, naming how it was chosen, and
// every place looked in when none was a folder.
status choose_run_calib_folder(std::string& folder, const std::string& argv0);

}  // namespace lamina
