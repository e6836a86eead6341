#include "batch/batch_run.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "conversion/convert.h"
#include "output/band_writer.h"

namespace lamina {
namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

bool all_images_exist(const cube_job& job) {
  for (int band = 0; band < FRAME_BANDS; ++band) {
    std::error_code ignored;
    if (!fs::is_regular_file(band_file_name(job.cube_path, job.output_dir, band), ignored)) return false;
  }
  return true;
}

void remove_images(const cube_job& job) {
  for (int band = 0; band < FRAME_BANDS; ++band) {
    std::error_code ignored;
    fs::remove(band_file_name(job.cube_path, job.output_dir, band), ignored);
  }
}

cube_report convert_job(const cube_job& job, const batch_options& options, calib_source& calib) {
  if (!job.conflicts_with.empty()) {
    const std::string reason = "ERROR: its band images would overwrite those of " + job.conflicts_with;
    return {cube_outcome::failed, reason + "\n", reason};
  }
  if (options.skip_existing && all_images_exist(job)) {
    return {cube_outcome::skipped, "Skipped: its 352 band images exist\n", ""};
  }
  if (options.subdirs) {
    std::error_code code;
    fs::create_directories(job.output_dir, code);
    if (code) {
      const std::string reason = "ERROR creating " + job.output_dir + "! " + code.message();
      return {cube_outcome::failed, reason + "\n", reason};
    }
  }

  cube_report report;
  try {
    const conversion_result result =
        convert_cube({job.cube_path, job.output_dir, options.scale_factor, calib});
    for (const conversion_message& message : result.messages) report.text += message.text + "\n";
    if (result.converted()) {
      report.outcome = cube_outcome::converted;
      return report;
    }
    report.reason = result.messages.back().text;
  } catch (const std::bad_alloc&) {
    report.reason = "ERROR: out of memory";
    report.text += report.reason + "\n";
  } catch (const std::exception& error) {
    report.reason = std::string("ERROR: ") + error.what();
    report.text += report.reason + "\n";
  }
  remove_images(job);
  return report;
}

}  // namespace

batch_summary run_batch(const std::vector<cube_job>& jobs, const batch_options& options, calib_source& calib,
                        const std::atomic<bool>& stop, const cube_done& done) {
  const auto start = clock_type::now();
  batch_summary summary;
  std::mutex report_mutex;
  std::size_t finished = 0;
  std::atomic<std::size_t> next{0};

  const auto work = [&] {
    while (!stop.load()) {
      const std::size_t index = next.fetch_add(1);
      if (index >= jobs.size()) return;
      const cube_job& job = jobs[index];
      const cube_report report = convert_job(job, options, calib);

      const std::lock_guard<std::mutex> lock(report_mutex);
      ++finished;
      switch (report.outcome) {
        case cube_outcome::converted:
          ++summary.converted;
          break;
        case cube_outcome::skipped:
          ++summary.skipped;
          break;
        case cube_outcome::failed:
          summary.failed.push_back({job.cube_path, report.reason});
          break;
      }
      if (done) done(job, report, finished);
    }
  };

  std::size_t workers = options.jobs != 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
  workers = std::min(workers, jobs.size());
  std::vector<std::thread> threads;
  try {
    for (std::size_t i = 0; i < workers; ++i) threads.emplace_back(work);
  } catch (const std::system_error&) {
    // The system gives no more threads: go on with those that started, or
    // with this one.
    if (threads.empty()) work();
  }
  for (std::thread& thread : threads) thread.join();

  summary.not_started = jobs.size() - finished;
  summary.seconds = std::chrono::duration<double>(clock_type::now() - start).count();
  return summary;
}

std::string summary_text(const batch_summary& summary) {
  char line[256];
  std::snprintf(line, sizeof line, "Converted %zu, skipped %zu, failed %zu in %.1f s\n", summary.converted,
                summary.skipped, summary.failed.size(), summary.seconds);
  std::string text = line;
  if (summary.not_started > 0) {
    std::snprintf(line, sizeof line, "Interrupted: %zu cubes not started\n", summary.not_started);
    text += line;
  }
  for (const failed_cube& failure : summary.failed) {
    text += "FAILED " + failure.cube_path + ": " + failure.reason + "\n";
  }
  return text;
}

}  // namespace lamina
