// Where the programs find the calibration folder when none is named. They
// look in two places, in this order, and take the first that is a folder:
//   1. "calib" beside the executable: in the folder it was started from, or,
//      started through PATH, in the executable's own folder (a build folder,
//      an unpacked copy);
//   2. "share/lamina/calib" under the folder above the executable's own,
//      symbolic links resolved: the installed layout, /usr/share/lamina/calib
//      for /usr/bin/lamina, DIR/share/lamina/calib for any install prefix DIR.
// When neither is a folder, the first is the one the programs use and name.
#pragma once

#include <string>
#include <vector>

namespace lamina {

enum class calib_place { beside_executable, installed };

struct calib_folder {
  calib_place place;
  std::string path;
};

// The places in lookup order, for a program whose folder as started is
// `program_folder` and whose executable lies in `executable_folder` (both
// empty or ending with a separator; the executable's folder empty when the
// system does not tell, and then the program folder stands for it).
std::vector<calib_folder> calib_folder_candidates(const std::string& program_folder,
                                                  const std::string& executable_folder);

// The first candidate that exists as a folder, else the first one.
calib_folder choose_calib_folder(const std::vector<calib_folder>& candidates);

// The candidates of the running program, started as `argv0`.
std::vector<calib_folder> calib_folder_candidates(const std::string& argv0);

}  // namespace lamina
