// lamina-batch's whole run: the command line, the checks that can refuse
// the run, the conversion or the catalogue and gallery work it asks for,
// and every console line, on the streams given.
#pragma once

#include <atomic>
#include <functional>
#include <iosfwd>

namespace lamina {

// What a run takes from the program around it besides its command line.
struct batch_surroundings {
  std::istream* input = nullptr;  // the cube list of --list -; null: an empty list
  // The standard error stream is a terminal: the progress line is drawn on
  // it (not with -q).
  bool progress_line = false;
  // Raised by the program's stop handlers: no further cube is started, those
  // in progress finish. Null: the run is never asked to stop.
  const std::atomic<bool>* stop = nullptr;
  // Installs those handlers. Called once everything that can refuse the run
  // has passed and cubes are about to be converted: until then a stop ends
  // the program at once, as it does one that converts nothing. Empty: none.
  std::function<void()> install_stop_handlers;
};

// Runs lamina-batch with `argv` (argv[0] as the program was started: the
// calibration folder is looked for beside it). The cubes' lines and the
// summary go to `out`, refusals, errors and the progress line to `err`.
// Returns the exit status: 0 when every cube was converted without problems
// or skipped (and after --help or --version), 1 when any failed or had
// problems or a catalogue, gallery or --failed file could not be written, 2
// when the run was refused before it started, 130 when it was stopped.
int run_lamina_batch(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                     const batch_surroundings& surroundings = {});

}  // namespace lamina
