#include "batch/batch_run.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "output/band_encoder.h"
#include "platform/cpu_count.h"
#include "platform/name_text.h"
#include "platform/paths.h"

namespace lamina {
namespace {

using clock_type = std::chrono::steady_clock;

// What the run asks of each cube.
product_settings settings_of(const batch_options& options) {
  product_settings settings;
  settings.scale_factor = options.scale_factor;
  settings.compression = compression_name(options.compression);
  settings.products = options.products;
  settings.rgb = options.rgb;
  settings.skip_existing = options.skip_existing;
  settings.overwrite = options.overwrite;
  settings.until = options.until;
  settings.viewer = options.viewer_compact ? viewer_encoding::float16 : viewer_encoding::float32;
  return settings;
}

// A message of several lines (the run summary) with each line printable.
// The names it holds (the cube's, its folder's, a calibration file's) are
// escaped whole first, so that a line break in a name breaks no line.
std::string printable_lines(std::string text, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const std::string shown = printable(name);
    if (name.empty() || shown == name) continue;
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + shown.size()))
      text.replace(at, name.size(), shown);
  }
  std::string lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines += printable(text.substr(start, end - start)) + "\n";
  return lines + printable(text.substr(start));
}

// Whether the conversion's own ERROR line already tells the failure.
bool told_by_conversion(const cube_result& result) {
  const failure_kind kind = result.failure->kind;
  return kind == failure_kind::label_refused ||
         (kind == failure_kind::cube_file && result.conversion.failure.has_value());
}

// The cube's console lines and its reason.
cube_report report_of(const cube_result& result, const cube_job& job, const std::string& calib_dir) {
  cube_report report;
  report.outcome = result.outcome;
  if (result.outcome == cube_outcome::skipped) {
    report.text = "Skipped: converted without problems before, the same way\n";
    return report;
  }
  for (const std::string& note : result.notes) report.text += printable(note) + "\n";
  const std::vector<std::string> names = {job.cube_path, job.output_dir, calib_dir};
  for (const conversion_message& message : result.conversion.messages)
    report.text += printable_lines(message.text, names) + "\n";
  if (result.failure) {
    report.reason = batch_reason(*result.failure);
    if (!told_by_conversion(result)) report.text += "ERROR: " + printable(report.reason) + "\n";
  } else if (result.outcome == cube_outcome::with_problems) {
    report.reason = result.conversion.first_problem().value_or("");
  }
  return report;
}

}  // namespace

std::string batch_reason(const cube_failure& failure) {
  std::string reason = failure_text(failure);
  if (failure.kind == failure_kind::not_ours || failure.kind == failure_kind::record_not_ours)
    reason += " (--overwrite replaces it)";
  return reason;
}

bool needs_attention(cube_outcome outcome) {
  return outcome == cube_outcome::failed || outcome == cube_outcome::with_problems;
}

std::size_t batch_summary::count(cube_outcome outcome) const {
  return static_cast<std::size_t>(std::count_if(
      reports.begin(), reports.end(), [outcome](const cube_report& r) { return r.outcome == outcome; }));
}

bool batch_summary::all_good() const {
  return std::all_of(reports.begin(), reports.end(), [](const cube_report& r) {
    return r.outcome == cube_outcome::converted || r.outcome == cube_outcome::skipped;
  });
}

batch_summary run_batch(const std::vector<cube_job>& jobs, const batch_options& options, calib_source& calib,
                        const std::atomic<bool>& stop, const cube_done& done, catalogue* catalogue) {
  const auto start = clock_type::now();
  batch_summary summary;
  summary.reports.resize(jobs.size());
  std::mutex report_mutex;
  std::size_t finished = 0;
  std::atomic<std::size_t> next{0};
  // At most `allowed` threads convert at a time: one worker per cube. Only
  // the last cube of the list gets more than its worker's thread: also
  // those left unused by the workers still converting when it starts, to
  // share its calibration stages and bands.
  const std::size_t allowed = options.jobs != 0 ? options.jobs : usable_cpu_count();
  const std::size_t workers = std::min(allowed, jobs.size());
  std::atomic<std::size_t> converting{0};  // workers with a cube in hand

  const std::unique_ptr<band_encoder> encoder = make_band_encoder(options.compression);
  const std::unique_ptr<picture_encoder> pictures = make_picture_encoder();
  // The calibration files' digests outlive the run beside its output, so
  // that the next run hashes a file only when it changed.
  digest_cache digests(options.output_dir.empty() ? std::string()
                                                  : folder_prefix(options.output_dir) + DIGEST_STORE);
  product_resources shared{calib, *encoder, *pictures, digests, &stop, {}};
  const product_settings settings = settings_of(options);

  const auto work = [&] {
    cube_memory memory;  // this worker's blocks, from one cube to the next
    while (!stop.load()) {
      const std::size_t index = next.fetch_add(1);
      if (index >= jobs.size()) return;
      const std::size_t busy = converting.fetch_add(1) + 1;
      const std::size_t idle = index + 1 >= jobs.size() && busy < allowed ? allowed - busy : 0;
      cube_report report;
      try {
        const cube_result result =
            make_products(jobs[index], settings, shared, static_cast<unsigned>(1 + idle), &memory);
        report = report_of(result, jobs[index], calib.dir());
        if (result.record.is_object() && (catalogue != nullptr || !options.gallery_dir.empty())) {
          catalogue_entry entry = catalogue_entry_of(jobs[index].record_path, result.record);
          report.entry = gallery_copy(entry);
          if (catalogue != nullptr) catalogue->add(std::move(entry));
        }
      } catch (const std::exception&) {
        // Even its report could not be made (out of memory): it failed.
        report.outcome = cube_outcome::failed;
      }
      converting.fetch_sub(1);

      const std::lock_guard<std::mutex> lock(report_mutex);
      summary.reports[index] = std::move(report);
      ++finished;
      try {
        if (done) done(jobs[index], summary.reports[index], finished);
      } catch (const std::exception&) {
        // Its lines could not be shown (out of memory); it is counted all the same.
      }
    }
  };

  std::vector<std::thread> threads;
  try {
    for (std::size_t i = 0; i < workers; ++i) threads.emplace_back(work);
  } catch (const std::exception&) {
    // The system gives no more threads: go on with those that started, or
    // with this one.
    if (threads.empty()) work();
  }
  for (std::thread& thread : threads) thread.join();

  digests.save();
  summary.seconds = std::chrono::duration<double>(clock_type::now() - start).count();
  return summary;
}

std::string closing_lines(const std::vector<cube_job>& jobs, const batch_summary& summary) {
  const std::size_t problems = summary.count(cube_outcome::with_problems);
  char line[256];
  std::snprintf(line, sizeof line, "Converted %zu (%zu with problems), skipped %zu, failed %zu in %.1f s\n",
                summary.count(cube_outcome::converted) + problems, problems,
                summary.count(cube_outcome::skipped), summary.count(cube_outcome::failed), summary.seconds);
  std::string text = line;
  if (const std::size_t not_started = summary.count(cube_outcome::not_started); not_started > 0) {
    std::snprintf(line, sizeof line, "Interrupted: %zu cubes not started\n", not_started);
    text += line;
  }
  for (const cube_outcome kind : {cube_outcome::failed, cube_outcome::with_problems}) {
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      const cube_report& report = summary.reports[i];
      if (report.outcome != kind) continue;
      text += (kind == cube_outcome::failed ? "FAILED " : "PROBLEM ") + printable(jobs[i].cube_path) + ": " +
              printable(report.reason) + "\n";
    }
  }
  return text;
}

}  // namespace lamina
