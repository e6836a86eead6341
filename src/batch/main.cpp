// lamina-batch [options] CUBE|DIR ...: converts many cubes, on parallel
// workers that share one read of each calibration file (the run itself is
// run_lamina_batch, in batch/lamina_batch_run.h).
//
// Exit status: 0 when every cube was converted without problems or skipped,
// 1 when any failed or had problems, 2 when the run was refused before it
// started (a usage error, an unusable folder or file, no cube), 130 when
// interrupted (SIGINT or SIGTERM; on Windows Ctrl-C, Ctrl-Break or closing
// the console: no further cube is started, those in progress finish, the
// summary is printed).
#include <atomic>
#include <cstdio>
#include <iostream>

#include "batch/lamina_batch_run.h"
#include "platform/process.h"
#include "platform/stop_request.h"

namespace {

// Raised by the stop handlers; the only state a handler may touch.
std::atomic<bool> stop_requested{false};

void install_stop_handlers() { lamina::set_on_stop_request<stop_requested>(); }

}  // namespace

int main(int argc, char** argv) {
  // A cube whose files outgrow the size limit fails as on a full disk.
  lamina::let_oversized_writes_fail();
  lamina::batch_surroundings surroundings;
  surroundings.input = &std::cin;
  surroundings.progress_line = lamina::is_terminal(stderr);
  surroundings.stop = &stop_requested;
  surroundings.install_stop_handlers = install_stop_handlers;
  return lamina::run_lamina_batch(argc, argv, std::cout, std::cerr, surroundings);
}
