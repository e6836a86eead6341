#include "batch/batch_run.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "batch/cube_record.h"
#include "conversion/convert.h"
#include "output/band_encoder.h"
#include "output/band_writer.h"
#include "output/fits_cube.h"
#include "output/preview.h"
#include "platform/paths.h"
#include "platform/platform.h"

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

// Removes the images of bands 0 to `count` - 1: files this run wrote, never
// a folder that carries a band image's name.
void remove_images(const cube_job& job, int count) {
  for (int band = 0; band < count; ++band) {
    const std::string path = band_file_name(job.cube_path, job.output_dir, band);
    std::error_code ignored;
    if (fs::is_regular_file(fs::symlink_status(path, ignored))) fs::remove(path, ignored);
  }
}

// The cause of a failed conversion, named once, without the cube's path.
std::string failure_reason(const conversion_result& result) {
  switch (result.status) {
    case conversion_status::cube_not_opened:
      return "cannot open: " + system_reason(result.system_error);
    case conversion_status::cube_unreadable:
      return "cannot read: " + system_reason(result.system_error);
    case conversion_status::label_refused:
      return "label refused: " + result.refusal;
    case conversion_status::image_failed:
      return (result.images.failure == write_failure::opening ? "cannot create " : "cannot write ") +
             result.images.path + ": " + system_reason(result.images.system_error);
    case conversion_status::converted:
      break;
  }
  return {};
}

std::vector<std::string> problem_lines(const conversion_result& result) {
  std::vector<std::string> lines;
  for (const conversion_message& message : result.messages) {
    if (message.kind != message_kind::information) lines.push_back(message.text);
  }
  return lines;
}

// What the batch's products are made with, as the records keep it.
product_settings settings_of(const batch_options& options) {
  product_settings settings;
  settings.scale_factor = options.scale_factor;
  settings.compression =
      options.compression == LIBPNG_COMPRESSION ? std::string("libpng") : std::to_string(options.compression);
  settings.fits = options.fits;
  settings.preview = options.preview;
  if (!options.rgb.empty()) {
    char text[96];
    std::snprintf(text, sizeof text, "%g,%g,%g", options.rgb[0], options.rgb[1], options.rgb[2]);
    settings.rgb = text;
  }
  return settings;
}

// What every cube of the batch shares.
struct batch_context {
  const batch_options& options;
  calib_source& calib;
  band_sink& images;
  const deflate_encoder& previews;  // the encoder of the preview images
  digest_cache& digests;
  product_settings settings;
};

// The cube's own steps once it is planned: convert, write its FITS file and
// its previews, keep or remove what it wrote, record what happened.
class job_run {
 public:
  job_run(const cube_job& job, const batch_context& batch, unsigned threads)
      : job_(job), batch_(batch), threads_(threads) {}

  cube_report run() {
    if (!job_.conflicts_with.empty()) {
      // Its record would take the other cube's place too: it gets none.
      return fail(say_error("its band images would overwrite those of " + job_.conflicts_with));
    }
    if (batch_.options.skip_existing && products_exist() &&
        record_allows_skip(job_.record_path, batch_.settings, batch_.options.calib_dir, batch_.digests)) {
      return {cube_outcome::skipped, "Skipped: converted without problems before, the same way\n", ""};
    }
    if (batch_.options.subdirs) {
      std::error_code code;
      created_folder_ = fs::create_directories(job_.output_dir, code);
      if (code)
        return fail_with_record(
            say_error("cannot create the folder " + job_.output_dir + ": " + code.message()));
    }

    try {
      conversion_request request{job_.cube_path, job_.output_dir, batch_.options.scale_factor, batch_.calib};
      request.sink = &batch_.images;
      request.threads = threads_;
      request.sample_statistics = true;  // for the record
      result_ = convert_cube(request);
    } catch (const std::bad_alloc&) {
      written_ = FRAME_BANDS;  // how far it got is unknown
      return fail_with_record(say_error("out of memory"));
    } catch (const std::exception& error) {
      written_ = FRAME_BANDS;
      return fail_with_record(say_error(error.what()));
    }
    for (const conversion_message& message : result_.messages) text_ += message.text + "\n";
    problems_ = problem_lines(result_);
    if (!result_.converted()) {
      written_ = result_.status == conversion_status::image_failed ? result_.images.failed_band : 0;
      return fail_with_record(failure_reason(result_));
    }
    written_ = FRAME_BANDS;

    if (batch_.options.fits || batch_.options.preview) {
      const band_planes planes(*result_.frame, result_.label);
      std::string why;
      if (batch_.options.fits && !write_fits(planes, why)) {
        return fail_with_record(say_error("cannot write its FITS file " + job_.fits_path() + ": " + why));
      }
      if (batch_.options.preview && !write_previews(planes, why)) return fail_with_record(say_error(why));
    }
    const cube_outcome outcome =
        result_.has_problems() ? cube_outcome::with_problems : cube_outcome::converted;
    const std::string record_error = write_cube_record(
        job_.record_path, record(outcome == cube_outcome::converted ? "converted" : "with problems"));
    if (!record_error.empty()) {
      return fail(say_error("cannot write its record " + job_.record_path + ": " + record_error));
    }
    return {outcome, text_, result_.first_problem()};
  }

 private:
  bool products_exist() const {
    std::vector<std::string> wanted;
    if (batch_.options.fits) wanted.push_back(job_.fits_path());
    if (batch_.options.preview) {
      wanted.insert(wanted.end(), {job_.composite_path(), job_.sheet_path(), job_.spectrum_path()});
    }
    std::error_code ignored;
    return all_images_exist(job_) &&
           std::all_of(wanted.begin(), wanted.end(),
                       [&ignored](const std::string& path) { return fs::is_regular_file(path, ignored); });
  }

  // Writes one of the cube's products beside its images; on failure sets
  // the system's reason.
  bool write_product(const std::string& path, const void* data, std::size_t size, std::string& why) {
    const file_write_result written = write_file_atomically(path, data, size);
    if (!written.ok()) {
      why = system_reason(written.system_error);
      return false;
    }
    products_.push_back(path);
    return true;
  }

  bool written(const std::string& path) const {
    return std::find(products_.begin(), products_.end(), path) != products_.end();
  }

  // The colour composite, the contact sheet and the spectrum.
  bool write_previews(const band_planes& planes, std::string& why) {
    const cube_label& label = result_.label;
    const std::vector<band_stretch> stretches = stretches_of(planes, label);
    const std::vector<double>& asked = batch_.options.rgb;
    const rgb_wavelengths rgb =
        asked.empty() ? default_rgb(planes, label) : rgb_wavelengths{asked[0], asked[1], asked[2]};
    for (const auto& [path, picture] :
         {std::pair{job_.composite_path(), colour_composite(planes, label, rgb, stretches)},
          std::pair{job_.sheet_path(), contact_sheet(planes, label, stretches)}}) {
      const std::vector<unsigned char> png = batch_.previews.encode_image(picture.shape, picture.pixels);
      if (png.empty()) {
        why = "cannot encode its preview " + path;
        return false;
      }
      if (!write_product(path, png.data(), png.size(), why)) {
        why = "cannot write its preview " + path + ": " + why;
        return false;
      }
    }
    const std::string svg = spectrum_svg(planes, label, path_base_name(job_.cube_path));
    if (!write_product(job_.spectrum_path(), svg.data(), svg.size(), why)) {
      why = "cannot write its preview " + job_.spectrum_path() + ": " + why;
      return false;
    }
    return true;
  }

  bool write_fits(const band_planes& planes, std::string& why) {
    fits_cube_facts facts;
    facts.cube_path = job_.cube_path;
    facts.program = std::string("lamina-batch ") + VERSION;
    facts.scale_factor = batch_.options.scale_factor;
    facts.stages = result_.stages;
    for (int band = 0; band < FRAME_BANDS; ++band) {
      facts.band_files.push_back(path_base_name(band_file_name(job_.cube_path, job_.output_dir, band)));
    }
    const fits_bytes bytes = encode_fits_cube(planes, result_.label, facts, why);
    return !bytes.empty() && write_product(job_.fits_path(), bytes.data(), bytes.size(), why);
  }

  nlohmann::json record(const std::string& outcome, const std::vector<std::string>& messages) {
    cube_record_facts facts;
    facts.cube_path = job_.cube_path;
    facts.images_folder = job_.output_dir;
    facts.outcome = outcome;
    facts.messages = messages;
    facts.settings = batch_.settings;
    const auto name_if_written = [this](const std::string& path) {
      return written(path) ? path_base_name(path) : std::string();
    };
    facts.fits_file = name_if_written(job_.fits_path());
    facts.composite_file = name_if_written(job_.composite_path());
    facts.sheet_file = name_if_written(job_.sheet_path());
    facts.spectrum_file = name_if_written(job_.spectrum_path());
    facts.conversion = &result_;
    return cube_record(facts, batch_.digests);
  }
  nlohmann::json record(const std::string& outcome) { return record(outcome, problems_); }

  // A failure that the conversion's own lines do not tell: one ERROR line.
  std::string say_error(const std::string& reason) {
    text_ += "ERROR: " + reason + "\n";
    return reason;
  }

  // Fails the cube and records why, after the lines it had. The reason is
  // never one of those lines: they are the conversion's WARNING and ERROR
  // lines, the reason is this tool's own words for the failure.
  cube_report fail_with_record(const std::string& reason) {
    std::vector<std::string> messages = problems_;
    messages.push_back(reason);
    remove_products();
    write_cube_record(job_.record_path, record("failed", messages));
    return fail(reason);
  }

  void remove_products() {
    std::error_code ignored;
    for (const std::string& path : products_) fs::remove(path, ignored);
    products_.clear();
  }

  // Fails the cube and removes what this run wrote for it.
  cube_report fail(const std::string& reason) {
    remove_images(job_, written_);
    remove_products();
    std::error_code ignored;
    if (created_folder_) fs::remove(job_.output_dir, ignored);  // only when empty
    return {cube_outcome::failed, text_, reason};
  }

  const cube_job& job_;
  const batch_context& batch_;
  unsigned threads_;
  conversion_result result_;
  std::vector<std::string> problems_;
  std::string text_;
  int written_ = 0;                    // bands 0 to written_ - 1 were written by this run
  std::vector<std::string> products_;  // the products beside the images that this run wrote
  bool created_folder_ = false;
};

}  // namespace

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
                        const std::atomic<bool>& stop, const cube_done& done) {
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
  const std::size_t allowed =
      options.jobs != 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
  const std::size_t workers = std::min(allowed, jobs.size());
  std::atomic<std::size_t> converting{0};  // workers with a cube in hand

  const std::unique_ptr<band_encoder> encoder =
      options.compression == LIBPNG_COMPRESSION
          ? std::unique_ptr<band_encoder>(std::make_unique<libpng_encoder>())
          : std::make_unique<deflate_encoder>(options.compression);
  file_sink images(*encoder);
  const deflate_encoder previews(FAST_COMPRESSION);
  digest_cache digests;
  const batch_context context{options, calib, images, previews, digests, settings_of(options)};

  const auto work = [&] {
    while (!stop.load()) {
      const std::size_t index = next.fetch_add(1);
      if (index >= jobs.size()) return;
      const std::size_t busy = converting.fetch_add(1) + 1;
      const std::size_t idle = index + 1 >= jobs.size() && busy < allowed ? allowed - busy : 0;
      cube_report report = job_run(jobs[index], context, static_cast<unsigned>(1 + idle)).run();
      converting.fetch_sub(1);

      const std::lock_guard<std::mutex> lock(report_mutex);
      summary.reports[index] = std::move(report);
      ++finished;
      if (done) done(jobs[index], summary.reports[index], finished);
    }
  };

  std::vector<std::thread> threads;
  try {
    for (std::size_t i = 0; i < workers; ++i) threads.emplace_back(work);
  } catch (const std::system_error&) {
    // The system gives no more threads: go on with those that started, or
    // with this one.
    if (threads.empty()) work();
  }
  for (std::thread& thread : threads) thread.join();

  summary.seconds = std::chrono::duration<double>(clock_type::now() - start).count();
  return summary;
}

std::string summary_text(const std::vector<cube_job>& jobs, const batch_summary& summary) {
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
      text += (kind == cube_outcome::failed ? "FAILED " : "PROBLEM ") + jobs[i].cube_path + ": " +
              report.reason + "\n";
    }
  }
  return text;
}

}  // namespace lamina
