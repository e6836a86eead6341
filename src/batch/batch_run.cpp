#include "batch/batch_run.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "driver/convert.h"
#include "output/band_writer.h"

namespace lamina {
namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

enum class outcome { converted, skipped, failed };

struct cube_result {
  outcome kind;
  std::string text;    // the cube's console lines
  std::string reason;  // why it failed
};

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

// The last ERROR line of a cube's console text.
std::string failure_reason(const std::string& text, int status) {
  const std::size_t at = text.rfind("ERROR");
  if (at == std::string::npos || (at > 0 && text[at - 1] != '\n')) {
    return "ended with status " + std::to_string(status);
  }
  const std::size_t end = text.find('\n', at);
  return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

cube_result convert_job(const cube_job& job, const batch_options& options, calibration_source& calib) {
  if (!job.conflicts_with.empty()) {
    const std::string reason = "ERROR: its band images would overwrite those of " + job.conflicts_with;
    return {outcome::failed, reason + "\n", reason};
  }
  if (options.skip_existing && all_images_exist(job)) {
    return {outcome::skipped, "Skipped: its 352 band images exist\n", ""};
  }
  if (options.subdirs) {
    std::error_code code;
    fs::create_directories(job.output_dir, code);
    if (code) {
      const std::string reason = "ERROR creating " + job.output_dir + "! " + code.message();
      return {outcome::failed, reason + "\n", reason};
    }
  }

  run_settings settings;
  settings.cube_path = job.cube_path;
  settings.calib_dir = options.calib_dir;
  settings.scale_factor = options.scale_factor;
  settings.output_dir = job.output_dir;
  console out;
  int status = -1;
  try {
    status = convert_cube(settings, calib, out);
  } catch (const std::bad_alloc&) {
    out.print("ERROR: out of memory while converting %s\n", job.cube_path.c_str());
  }
  if (status != 0) {
    remove_images(job);
    return {outcome::failed, out.text(), failure_reason(out.text(), status)};
  }
  return {outcome::converted, out.text(), ""};
}

// "  12/100 cubes  3.4 cubes/s  0:26 left" on one line, redrawn in place.
class progress_meter {
 public:
  progress_meter(std::FILE* stream, std::size_t total) : stream_(stream), total_(total) {}

  void clear() const {
    if (stream_ != nullptr) std::fputs("\r\033[K", stream_);
  }

  void draw(std::size_t done) const {
    if (stream_ == nullptr) return;
    const double seconds = std::chrono::duration<double>(clock_type::now() - start_).count();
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
  clock_type::time_point start_ = clock_type::now();
};

}  // namespace

batch_summary run_batch(const std::vector<cube_job>& jobs, const batch_options& options,
                        calibration_source& calib, std::FILE* out, std::FILE* progress,
                        const std::atomic<bool>& stop) {
  const auto start = clock_type::now();
  batch_summary summary;
  progress_meter meter(progress, jobs.size());
  std::mutex report;
  std::size_t finished = 0;
  std::atomic<std::size_t> next{0};

  const auto work = [&] {
    while (!stop.load()) {
      const std::size_t index = next.fetch_add(1);
      if (index >= jobs.size()) return;
      const cube_job& job = jobs[index];
      cube_result result;
      try {
        result = convert_job(job, options, calib);
      } catch (const std::exception& error) {
        result = {outcome::failed, "", std::string("ERROR: ") + error.what()};
      }

      const std::lock_guard<std::mutex> lock(report);
      ++finished;
      meter.clear();
      std::fprintf(out, "==> %s\n%s", job.cube_path.c_str(), result.text.c_str());
      std::fflush(out);
      switch (result.kind) {
        case outcome::converted:
          ++summary.converted;
          break;
        case outcome::skipped:
          ++summary.skipped;
          break;
        case outcome::failed:
          summary.failed.push_back({job.cube_path, result.reason});
          break;
      }
      meter.draw(finished);
    }
  };

  std::size_t workers = options.jobs != 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
  workers = std::min(workers, jobs.size());
  meter.draw(0);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < workers; ++i) threads.emplace_back(work);
  for (std::thread& thread : threads) thread.join();
  meter.clear();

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
