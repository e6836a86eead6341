// lamina-batch [options] CUBE|DIR ...: converts many cubes, on parallel
// workers that share one read of each calibration file.
//
// Exit status: 0 when every cube was converted or skipped, 1 when any
// failed, 2 for a usage error, 130 when interrupted (SIGINT or SIGTERM: no
// further cube is started, those in progress finish, the summary is printed).
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

#include "batch/batch_options.h"
#include "batch/batch_run.h"
#include "batch/cube_list.h"
#include "driver/run_settings.h"
#include "platform/platform.h"

namespace {

// Raised by the signal handler; the only state a handler may touch.
std::atomic<bool> stop_requested{false};

extern "C" void request_stop(int) { stop_requested.store(true); }

}  // namespace

int main(int argc, char** argv) {
  lamina::batch_options options;
  if (const auto exit_status = lamina::parse_batch_options(argc, argv, options)) return *exit_status;
  if (options.calib_dir.empty()) options.calib_dir = lamina::calib_dir_for(argv[0] != nullptr ? argv[0] : "");

  std::ifstream list_file;
  std::istream* list = nullptr;
  if (options.list_file == "-") {
    list = &std::cin;
  } else if (!options.list_file.empty()) {
    list_file.open(options.list_file);
    if (!list_file) {
      std::fprintf(stderr, "lamina-batch: cannot read the list %s\n", options.list_file.c_str());
      return 2;
    }
    list = &list_file;
  }
  std::string error;
  const std::vector<std::string> cubes = lamina::gather_cubes(options.inputs, list, error);
  if (!error.empty()) {
    std::fprintf(stderr, "lamina-batch: %s\n", error.c_str());
    return 2;
  }
  if (!options.output_dir.empty()) {
    std::error_code code;
    std::filesystem::create_directories(options.output_dir, code);
    if (code) {
      std::fprintf(stderr, "lamina-batch: cannot create %s: %s\n", options.output_dir.c_str(),
                   code.message().c_str());
      return 2;
    }
  }
  const std::vector<lamina::cube_job> jobs =
      lamina::select_shard(lamina::plan_jobs(cubes, options), options.shard_index, options.shard_count);

  std::signal(SIGINT, request_stop);
  std::signal(SIGTERM, request_stop);
  lamina::calibration_source calib(options.calib_dir, true);
  std::FILE* progress = !options.quiet && lamina::is_terminal(stderr) ? stderr : nullptr;
  const lamina::batch_summary summary =
      lamina::run_batch(jobs, options, calib, stdout, progress, stop_requested);

  std::fputs(lamina::summary_text(summary).c_str(), stdout);
  if (!options.failed_file.empty()) {
    std::ofstream failed(options.failed_file);
    for (const lamina::failed_cube& failure : summary.failed) failed << failure.cube_path << '\n';
    if (!failed) {
      std::fprintf(stderr, "lamina-batch: cannot write %s\n", options.failed_file.c_str());
      return 1;
    }
  }
  if (summary.not_started > 0) return 130;
  return summary.failed.empty() ? 0 : 1;
}
