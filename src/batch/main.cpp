// lamina-batch [options] CUBE|DIR ...: converts many cubes, on parallel
// workers that share one read of each calibration file.
//
// Exit status: 0 when every cube was converted or skipped, 1 when any
// failed, 2 for a usage error, 130 when interrupted (SIGINT or SIGTERM: no
// further cube is started, those in progress finish, the summary is printed).
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

#include "batch/batch_options.h"
#include "batch/batch_run.h"
#include "batch/cube_list.h"
#include "platform/paths.h"
#include "platform/platform.h"

namespace {

// Raised by the signal handler; the only state a handler may touch.
std::atomic<bool> stop_requested{false};

extern "C" void request_stop(int) { stop_requested.store(true); }

// "  12/100 cubes  3.4 cubes/s  0:26 left" on one line, redrawn in place.
class progress_meter {
 public:
  progress_meter(std::FILE* stream, std::size_t total) : stream_(stream), total_(total) {}

  void clear() const {
    if (stream_ != nullptr) std::fputs("\r\033[K", stream_);
  }

  void draw(std::size_t done) const {
    if (stream_ == nullptr) return;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double rate = seconds > 0.0 ? static_cast<double>(done) / seconds : 0.0;
    std::fprintf(stream_, "\r\033[K%zu/%zu cubes  %.1f cubes/s", done, total_, rate);
    if (rate > 0.0 && done < total_) {
      const auto left = static_cast<long>(static_cast<double>(total_ - done) / rate + 0.5);
      std::fprintf(stream_, "  %ld:%02ld left", left / 60, left % 60);
    }
    std::fflush(stream_);
  }

 private:
  std::FILE* stream_;
  std::size_t total_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace

int main(int argc, char** argv) {
  lamina::batch_options options;
  if (const auto exit_status = lamina::parse_batch_options(argc, argv, options)) return *exit_status;
  if (options.calib_dir.empty())
    options.calib_dir = lamina::path_folder(argv[0] != nullptr ? argv[0] : "") + "calib";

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
  lamina::calib_source calib(options.calib_dir, true);
  const progress_meter meter(!options.quiet && lamina::is_terminal(stderr) ? stderr : nullptr, jobs.size());
  meter.draw(0);
  const lamina::batch_summary summary = lamina::run_batch(
      jobs, options, calib, stop_requested,
      [&meter](const lamina::cube_job& job, const lamina::cube_report& report, std::size_t finished) {
        meter.clear();
        std::printf("==> %s\n%s", job.cube_path.c_str(), report.text.c_str());
        std::fflush(stdout);
        meter.draw(finished);
      });
  meter.clear();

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
