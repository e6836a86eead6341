#include "products/cube_products.h"

#include <cerrno>
#include <filesystem>
#include <new>
#include <system_error>

#include "platform/atomic_write.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "products/cube_record.h"
#include "products/product_writers.h"

namespace lamina {
namespace {

namespace fs = std::filesystem;

const char* verb_of(file_step step) {
  switch (step) {
    case file_step::opening:
      return "open";
    case file_step::reading:
      return "read";
    case file_step::writing:
      return "write";
    case file_step::creating:
    case file_step::renaming:
      break;
  }
  return "create";
}

}  // namespace

std::string failure_text(const cube_failure& failure) {
  const std::string reason = failure_reason(failure.file);
  switch (failure.kind) {
    case failure_kind::cube_file:
      return std::string("cannot ") + verb_of(failure.file.step) + ": " + reason;
    case failure_kind::label_refused:
      return "label refused: " + failure.detail;
    case failure_kind::name_taken:
      return "its band images would overwrite those of " + failure.detail;
    case failure_kind::folder:
      return "cannot create the folder " + failure.file.path + ": " + reason;
    case failure_kind::product_file:
      return std::string("cannot ") + verb_of(failure.file.step) + " its " + info_of(failure.what).noun +
             " " + failure.file.path + ": " + reason;
    case failure_kind::not_ours:
      return std::string("cannot replace its ") + info_of(failure.what).noun + " " + failure.file.path +
             ": a file that lamina-batch did not write";
    case failure_kind::out_of_memory:
      return "out of memory";
    case failure_kind::unexpected:
      break;
  }
  return failure.detail;
}

void temporary_sweep::sweep(const std::string& folder) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!swept_.insert(folder).second) return;
  }
  remove_stale_temporaries(folder);
}

cube_products::cube_products(const cube_job& job, const product_settings& settings, product_resources& shared,
                             unsigned threads, std::set<std::string> ours)
    : job_(job), settings_(settings), shared_(shared), threads_(threads), ours_(std::move(ours)) {}

void cube_products::warn(const std::string& text) {
  conversion_.messages.push_back({message_kind::warning, "WARNING: " + text});
}

const band_planes& cube_products::planes() {
  if (!planes_)
    planes_ = std::make_unique<band_planes>(*conversion_.frame, conversion_.label, conversion_.quality.get());
  return *planes_;
}

const std::vector<band_stretch>& cube_products::stretches() {
  if (!stretches_)
    stretches_ = std::make_unique<std::vector<band_stretch>>(stretches_of(planes(), conversion_.label));
  return *stretches_;
}

void cube_products::own(const std::set<std::string>& files) {
  const std::lock_guard<std::mutex> lock(mutex_);
  ours_.insert(files.begin(), files.end());
}

void cube_products::record_created() {
  const std::lock_guard<std::mutex> lock(mutex_);
  created_record_ = stamp_of(job_.record_path);
}

bool cube_products::ours(const std::string& path) {
  const std::lock_guard<std::mutex> lock(mutex_);
  return ours_.count(path) != 0;
}

bool cube_products::taken_over(const std::string& path) {
  std::optional<file_stamp> created;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    created = created_record_;
  }
  // A file that stood there before this conversion created the record is
  // another's; one changed since was written by the run that took the record
  // over, which writes its files only after it has and after it calibrated
  // the cube, many of the file system's clock ticks later. A file changed
  // within the tick of the record counts as there before.
  const std::optional<file_stamp> file = stamp_of(path);
  return created && file && file->changed_ns > created->changed_ns;
}

std::optional<cube_failure> cube_products::put(product what, const std::string& path, const void* data,
                                               std::size_t size) {
  const file_digest digest = digest_bytes(data, size);
  {
    // Known before it is in place, so that a failure after the write still
    // takes it back.
    const std::lock_guard<std::mutex> lock(mutex_);
    written_[static_cast<std::size_t>(what)][path] = {path, size, digest.sha256, std::nullopt};
  }
  // A file of the cube's earlier record, or any with --overwrite, is
  // replaced; otherwise the rename itself refuses a taken name, so that no
  // file that appears meanwhile is replaced either.
  bool replace = settings_.overwrite || ours(path);
  std::optional<file_failure> failed = write_file_atomically(path, data, size, replace);
  const auto taken = [&failed] {
    return failed && failed->step == file_step::renaming && failed->system_error == EEXIST;
  };
  if (!replace && taken() && taken_over(path)) {
    replace = true;
    failed = write_file_atomically(path, data, size, replace);
  }
  if (!failed) {
    std::optional<file_stamp> stamp = stamp_of(path);
    const std::lock_guard<std::mutex> lock(mutex_);
    written_[static_cast<std::size_t>(what)][path].stamp = stamp;
    return std::nullopt;
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    written_[static_cast<std::size_t>(what)].erase(path);
  }
  if (!replace && taken()) {
    std::error_code code;
    // A folder is never replaced: that fails with the system's reason.
    if (!fs::is_directory(fs::symlink_status(path, code))) {
      return cube_failure{failure_kind::not_ours, what, {file_step::creating, path, 0, {}}, {}};
    }
    failed->system_error = EISDIR;
  }
  return cube_failure{failure_kind::product_file, what, std::move(*failed), {}};
}

void cube_products::take_back(const std::string& path) {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (auto& files : written_) {
    if (files.erase(path) != 0) std::remove(path.c_str());
  }
}

void cube_products::take_back_all() {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (auto& files : written_) {
    for (const auto& entry : files) std::remove(entry.first.c_str());
    files.clear();
  }
}

std::map<std::string, written_file> cube_products::written(product what) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return written_[static_cast<std::size_t>(what)];
}

bool cube_products::wrote(const std::string& path) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& files : written_) {
    if (files.count(path) != 0) return true;
  }
  return false;
}

namespace {

// The record of `cube` with this outcome: its products' files as written,
// or for a record in progress every file it may leave.
record_facts facts_of(cube_products& cube, const std::string& outcome, std::vector<std::string> messages,
                      const std::set<std::string>& earlier) {
  record_facts facts{cube.job(),       cube.settings(), outcome, std::move(messages),
                     cube.cube_digest, nullptr,         {},      {}};
  const bool planned = outcome == "in progress";
  if (cube.conversion().label_read() || cube.conversion().status != conversion_status::cube_not_opened)
    facts.conversion = &cube.conversion();
  facts.composite = cube.composite;
  for (const product which : ALL_PRODUCTS) {
    if (which == product::record) continue;
    std::vector<written_file>& files = facts.files[static_cast<std::size_t>(which)];
    const bool wanted = cube.settings().products.has(which);
    const std::map<std::string, written_file> written = cube.written(which);
    for (const std::string& path : info_of(which).files(cube.job())) {
      if (planned && (wanted || earlier.count(path) != 0)) {
        files.push_back({path, 0, {}, std::nullopt});
      } else if (const auto found = written.find(path); !planned && found != written.end()) {
        files.push_back(found->second);
      }
    }
  }
  return facts;
}

// One cube's way from its file to its products and record.
class cube_run {
 public:
  cube_run(const cube_job& job, const product_settings& settings, product_resources& shared, unsigned threads)
      : job_(job), settings_(settings), shared_(shared), threads_(threads) {}

  cube_result run() {
    try {
      steps();
    } catch (const std::bad_alloc&) {
      fail({failure_kind::out_of_memory, product::count, {}, {}});
    } catch (const std::exception& error) {
      fail({failure_kind::unexpected, product::count, {}, error.what()});
    }
    if (cube_) {
      if (result_.record.is_null()) result_.record = std::move(cube_->record);
      result_.conversion = std::move(cube_->conversion());
    }
    return std::move(result_);
  }

 private:
  bool stopped() const { return shared_.stop != nullptr && shared_.stop->load(); }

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
    const record_reading earlier = read_cube_record(job_.record_path);
    if (earlier.found && !earlier.ours && !settings_.overwrite) {
      return fail(
          {failure_kind::not_ours, product::record, {file_step::creating, job_.record_path, 0, {}}, {}});
    }
    earlier_ = files_named(earlier, job_);
    cube_ = std::make_unique<cube_products>(job_, settings_, shared_, threads_, earlier_);
    if (stopped()) return;
    // A cube that still bears the stamp its record took is not hashed again.
    std::optional<file_digest> recorded = recorded_cube_digest(earlier, job_);
    cube_->cube_digest = recorded ? std::move(*recorded) : digest_file(job_.cube_path, shared_.stop);
    if (stopped()) return;

    if (settings_.skip_existing) {
      const skip_verdict verdict =
          decide_skip(earlier, job_, settings_, cube_->cube_digest, shared_.calib.dir(), shared_.digests);
      if (verdict.skip) {
        result_.outcome = cube_outcome::skipped;
        result_.record = *earlier.record;  // verified: still the cube's record
        return;
      }
      if (!verdict.reason.empty()) result_.notes.push_back(verdict.reason);
    }
    record_allowed_ = true;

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
    // The record goes in place before any product file. Where there was
    // none it is created, never replaced: another run converting this cube
    // into this place at the same moment (two runs sharing a folder) may
    // have put its own there since this one looked. Then this one takes that
    // record over, and the files it names are the program's; the other run
    // finds its record taken over when this one's files stand in its way.
    std::optional<file_failure> failed = write_cube_record(
        job_.record_path, cube_record(facts_of(*cube_, "in progress", {}, earlier_), shared_.digests),
        earlier.found);
    if (!failed && !earlier.found) cube_->record_created();
    if (failed && !earlier.found && failed->step == file_step::renaming && failed->system_error == EEXIST) {
      const record_reading now = read_cube_record(job_.record_path);
      if (now.found && !now.ours && !settings_.overwrite) {
        return fail(
            {failure_kind::not_ours, product::record, {file_step::creating, job_.record_path, 0, {}}, {}});
      }
      earlier_ = files_named(now, job_);
      cube_->own(earlier_);
      failed = write_cube_record(job_.record_path,
                                 cube_record(facts_of(*cube_, "in progress", {}, earlier_), shared_.digests));
    }
    if (failed) return fail({failure_kind::product_file, product::record, std::move(*failed), {}});

    conversion_request request{job_.cube_path, job_.output_dir, settings_.scale_factor, shared_.calib};
    request.threads = threads_;
    cube_->conversion() = calibrate_cube(request);
    const conversion_result& conversion = cube_->conversion();
    if (conversion.status == conversion_status::label_refused)
      return fail({failure_kind::label_refused, product::count, {}, conversion.refusal});
    if (conversion.status != conversion_status::calibrated)
      return fail({failure_kind::cube_file, product::count, *conversion.failure, {}});

    for (const product which : ALL_PRODUCTS) {
      if (!settings_.products.has(which)) continue;
      if (std::optional<cube_failure> failed = info_of(which).write(*cube_)) return fail(std::move(*failed));
    }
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
      if (cube_) cube_->take_back_all();
      remove_earlier_files();
      std::error_code ignored;
      if (created_folder_) fs::remove(job_.output_dir, ignored);  // only when empty
      if (!record_allowed_) return;
      std::vector<std::string> messages =
          cube_ ? problem_lines(cube_->conversion()) : std::vector<std::string>();
      messages.push_back(failure_text(*result_.failure));
      result_.record = cube_record(facts_of(*cube_, "failed", std::move(messages), {}), shared_.digests);
      write_cube_record(job_.record_path, result_.record);
    } catch (const std::exception&) {
      // Out of memory again: the cube has failed either way.
    }
  }

  // The files of the cube's earlier conversion that this one did not write.
  void remove_earlier_files() {
    for (const std::string& path : earlier_) {
      if (path == job_.record_path || (cube_ && cube_->wrote(path))) continue;
      std::error_code ignored;
      if (fs::is_regular_file(fs::symlink_status(path, ignored))) fs::remove(path, ignored);
    }
    earlier_.clear();
  }

  const cube_job& job_;
  const product_settings& settings_;
  product_resources& shared_;
  unsigned threads_;
  cube_result result_;
  std::unique_ptr<cube_products> cube_;
  std::set<std::string> earlier_;  // the files of the cube's earlier conversion
  bool record_allowed_ = false;    // whether the record's place is the cube's own
  bool created_folder_ = false;
};

}  // namespace

std::optional<cube_failure> write_record_product(cube_products& cube) {
  const std::string outcome = cube.conversion().has_problems() ? "with problems" : "converted";
  json_value record =
      cube_record(facts_of(cube, outcome, problem_lines(cube.conversion()), {}), cube.shared().digests);
  if (std::optional<file_failure> failed = write_cube_record(cube.job().record_path, record))
    return cube_failure{failure_kind::product_file, product::record, std::move(*failed), {}};
  cube.record = std::move(record);
  return std::nullopt;
}

cube_result make_products(const cube_job& job, const product_settings& settings, product_resources& shared,
                          unsigned threads) {
  return cube_run(job, settings, shared, threads).run();
}

}  // namespace lamina
