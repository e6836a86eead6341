// Where the Python module finds the calibration folder when the caller names
// none. The module has no executable of its own (the interpreter's says
// nothing about LAMINA), so it stands where the programs' rules stand on
// the module's own file: installed as <prefix>/lib/python3/dist-packages/
// (or lib/python3.X/dist-packages/), it takes <prefix>/lib/ for the
// programs' bin/, and so finds the installed <prefix>/share/lamina/calib; in
// a build folder, it finds "calib" beside itself, as build/lamina finds
// build/calib. A LAMINA_CALIB environment variable comes before both.
#pragma once

#include <string>
#include <vector>

namespace lamina {

struct module_calib {
  std::string folder;               // the folder chosen; empty when none is a folder
  std::vector<std::string> places;  // every place looked in, in order
  bool from_environment = false;    // LAMINA_CALIB named it
};

// The folder for a module whose file lies in `module_folder` (ending with a
// separator, symbolic links resolved), with the value of LAMINA_CALIB
// (empty when it is not set). LAMINA_CALIB is taken as it is, a folder or
// not; otherwise the first of the two places that is a folder.
module_calib find_module_calib(const std::string& module_folder, const std::string& environment);

// The folder of the file holding this code, with its last separator and
// symbolic links resolved; empty when the system does not tell.
std::string module_folder();

}  // namespace lamina
