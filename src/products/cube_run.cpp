#include "products/cube_run.h"

#include <filesystem>
#include <memory>
#include <new>
#include <set>
#include <system_error>

#include "platform/atomic_write.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "products/cube_record.h"
#include "products/product_writers.h"
#include "products/skip_decision.h"

namespace lamina {
namespace {

namespace fs = std::filesystem;

// The largest cube file read into memory for its digest and conversion at
// once: a full frame's core is under 3 MB. A larger file is hashed as it is
// read, and read again by the conversion, without holding it whole.
constexpr std::size_t CUBE_BYTES_KEPT = std::size_t{64} << 20;

// The cube's lock file (cube_run.h): never the record itself, which each
// write replaces by rename, and in a folder of its own, so that the
// record's folder gains one entry, not one per cube.
std::string lock_path(const cube_job& job) {
  return path_folder(job.record_path) + ".lamina_locks" + PATH_SEPARATOR + path_base_name(job.record_path) +
         ".lock";
}

// One cube's way from its file to its products and record.
class cube_run {
 public:
  cube_run(const cube_job& job, const product_settings& settings, product_resources& shared, unsigned threads,
           cube_memory* memory)
      : job_(job), settings_(settings), shared_(shared), threads_(threads), memory_(memory) {}

  cube_result run() {
    try {
      steps();
    } catch (const std::bad_alloc&) {
      fail({failure_kind::out_of_memory, product::count, {}, {}});
    } catch (const std::exception& error) {
      fail({failure_kind::unexpected, product::count, {}, error.what()});
    }
    lock_.release();
    if (cube_) {
      if (result_.record.is_null()) result_.record = std::move(cube_->record);
      result_.conversion = std::move(cube_->conversion());
    }
    return std::move(result_);
  }

 private:
  static bool raised(const std::atomic<bool>* flag) { return flag != nullptr && flag->load(); }
  bool stopped() const { return raised(shared_.stop) || raised(shared_.abandon); }
  // Whether the cube in hand is to be given up: checked between the steps
  // that write, each of which takes well under a second.
  bool abandoned() const { return raised(shared_.abandon); }
  void fail_stopped() { fail({failure_kind::stopped, product::count, {}, {}}); }

  void steps() {
    if (!job_.conflicts_with.empty()) {
      // Its record would take the other cube's place too: it gets none.
      return fail({failure_kind::name_taken, product::count, {}, job_.conflicts_with});
    }
    // Only a regular file is a cube; anything else is refused before
    // anything is written for it.
    {
      opened_file cube = open_regular_file(job_.cube_path);
      if (!cube.file && cube.failure->step != file_step::opening)
        return fail({failure_kind::cube_file, product::count, std::move(*cube.failure), {}});
    }
    // The cube's lock, held until its final record is in place, so that
    // runs converting it into the same place at once take turns, each
    // deciding by the record the one before left. Where no lock file can be
    // made the record's folder takes no record either: the cube goes on, to
    // fail at its record with that file's reason, or to be skipped from a
    // folder it may only read.
    if (stopped()) return;
    lock_ = lock_file(lock_path(job_), shared_.stop).lock;
    if (stopped()) return;
    const record_reading earlier = read_cube_record(job_.record_path);
    if (earlier.found && !earlier.ours && !settings_.overwrite) {
      return fail({failure_kind::record_not_ours,
                   product::count,
                   {file_step::creating, job_.record_path, 0, {}},
                   {}});
    }
    named_files named = files_named(earlier, job_);
    if (!named.refusal.empty()) result_.notes.push_back("Not trusting " + named.refusal);
    earlier_ = std::move(named.files);
    cube_ = std::make_unique<cube_products>(job_, settings_, shared_, threads_, earlier_, memory_);
    if (stopped()) return;
    // A cube that still bears the stamp its record took is not hashed again.
    // One that is hashed is read into memory, and its conversion reads those
    // bytes: each cube file is read once.
    kept_bytes cube_bytes;
    cube_bytes.limit = CUBE_BYTES_KEPT;
    cube_->cube_digest = observe_cube(earlier, job_.cube_path, shared_.stop, &cube_bytes);
    if (stopped()) return;

    if (settings_.skip_existing) {
      const skip_observation observed = observe_for_skip(earlier, job_, settings_, cube_->cube_digest,
                                                         shared_.calib.dir(), shared_.digests);
      const skip_verdict verdict = decide_skip(earlier, observed, job_, settings_);
      if (verdict.skip) {
        result_.outcome = cube_outcome::skipped;
        result_.record = *earlier.record;  // verified: still the cube's record
        return;
      }
      if (!verdict.reason.empty()) result_.notes.push_back(verdict.reason);
    }
    record_allowed_ = true;
    // Given up before anything is written for it: not started either.
    if (abandoned()) return;

    if (!job_.output_dir.empty()) {
      std::error_code code;
      created_folder_ = fs::create_directories(job_.output_dir, code);
      if (code) {
        return fail({failure_kind::folder,
                     product::count,
                     {file_step::creating, job_.output_dir, code.value(), {}},
                     {}});
      }
    }
    shared_.sweeps.sweep(path_folder(job_.record_path));
    shared_.sweeps.sweep(path_folder(job_.product_stem));
    // The record goes in place before any product file.
    if (std::optional<file_failure> failed =
            write_cube_record(job_.record_path, record_of(*cube_, "in progress", {}, earlier_)))
      return fail({failure_kind::record_file, product::count, std::move(*failed), {}});

    conversion_request request{job_.cube_path, job_.output_dir, settings_.scale_factor, shared_.calib};
    request.threads = threads_;
    request.until = settings_.until;
    if (cube_bytes.whole) request.cube_bytes = &cube_bytes.bytes;
    cube_->conversion() = calibrate_cube(request);
    std::vector<unsigned char>().swap(cube_bytes.bytes);
    const conversion_result& conversion = cube_->conversion();
    if (conversion.status == conversion_status::label_refused)
      return fail({failure_kind::label_refused, product::count, {}, conversion.refusal});
    if (conversion.status != conversion_status::calibrated)
      return fail({failure_kind::cube_file, product::count, *conversion.failure, {}});

    for (const product which : ALL_PRODUCTS) {
      if (!settings_.products.has(which)) continue;
      if (abandoned()) return fail_stopped();
      if (std::optional<cube_failure> failed = info_of(which).write(*cube_)) return fail(std::move(*failed));
    }
    if (abandoned()) return fail_stopped();
    // Last, the record: the manifest of the files above.
    if (std::optional<cube_failure> failed = write_record(*cube_)) return fail(std::move(*failed));
    remove_earlier_files();
    result_.outcome =
        cube_->conversion().has_problems() ? cube_outcome::with_problems : cube_outcome::converted;
  }

  // Removes what this conversion wrote and the files of the cube's earlier
  // conversion, and records why it failed.
  void fail(cube_failure failure) {
    result_.outcome = cube_outcome::failed;
    result_.failure = std::move(failure);
    try {
      if (cube_) cube_->files().take_back_all();
      remove_earlier_files();
      std::error_code ignored;
      if (created_folder_) fs::remove(job_.output_dir, ignored);  // only when empty
      if (!record_allowed_) return;
      std::vector<std::string> messages =
          cube_ ? problem_lines(cube_->conversion()) : std::vector<std::string>();
      messages.push_back(failure_text(*result_.failure));
      result_.record = record_of(*cube_, "failed", std::move(messages), {});
      write_cube_record(job_.record_path, result_.record);
    } catch (const std::exception&) {
      // Out of memory again: the cube has failed either way.
    }
  }

  // The files of the cube's earlier conversion that this one did not write.
  void remove_earlier_files() {
    for (const std::string& path : earlier_) {
      if (path == job_.record_path || (cube_ && cube_->files().wrote(path))) continue;
      std::error_code ignored;
      if (fs::is_regular_file(fs::symlink_status(path, ignored))) fs::remove(path, ignored);
    }
    earlier_.clear();
  }

  const cube_job& job_;
  const product_settings& settings_;
  product_resources& shared_;
  unsigned threads_;
  cube_memory* memory_;  // a worker's, or none
  cube_result result_;
  file_lock lock_;  // the cube's lock, while it is held
  std::unique_ptr<cube_products> cube_;
  std::set<std::string> earlier_;  // the files of the cube's earlier conversion
  bool record_allowed_ = false;    // whether the record's place is the cube's own
  bool created_folder_ = false;
};

}  // namespace

cube_result make_products(const cube_job& job, const product_settings& settings, product_resources& shared,
                          unsigned threads, cube_memory* memory) {
  return cube_run(job, settings, shared, threads, memory).run();
}

}  // namespace lamina
