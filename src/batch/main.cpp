// lamina-batch [options] CUBE|DIR ...: converts many cubes, on parallel
// workers that share one read of each calibration file.
//
// Exit status: 0 when every cube was converted without problems or skipped,
// 1 when any failed or had problems, 2 when the run was refused before it
// started (a usage error, an unusable folder or file, no cube), 130 when
// interrupted (SIGINT or SIGTERM; on Windows Ctrl-C, Ctrl-Break or closing
// the console: no further cube is started, those in progress finish, the
// summary is printed).
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <system_error>

#include "batch/batch_options.h"
#include "batch/batch_run.h"
#include "batch/catalogue.h"
#include "batch/cube_list.h"
#include "batch/gallery.h"
#include "conversion/calib_lookup.h"
#include "platform/atomic_write.h"
#include "platform/file_failure.h"
#include "platform/name_text.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/stop_request.h"

namespace {

namespace fs = std::filesystem;

// Raised by the stop handlers; the only state a handler may touch.
std::atomic<bool> stop_requested{false};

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

// Refuses the run with one line on standard error.
int refuse(const std::string& why) {
  std::fprintf(stderr, "lamina-batch: %s\n", why.c_str());
  return 2;
}

std::string place_name(lamina::calib_place place) {
  return place == lamina::calib_place::installed ? "installed" : "beside the executable";
}

// Why the folder cannot serve as the calibration folder, if it cannot.
std::optional<std::string> unreadable_folder(const std::string& folder) {
  std::error_code code;
  if (!fs::is_directory(folder, code)) return code ? code.message() : lamina::system_reason(ENOENT);
  const fs::directory_iterator listing(folder, code);
  if (code) return code.message();
  return std::nullopt;
}

// Why the run is refused when files cannot be written into `folder` (the
// `role` folder, created if missing), if they cannot: a temporary file is
// made there and removed again. Nothing for no folder.
std::optional<std::string> unwritable_folder(const std::string& folder, const char* role) {
  if (folder.empty()) return std::nullopt;
  const auto refusal = [&](const std::string& why) {
    return "cannot write into the " + std::string(role) + " folder " + folder + ": " + why;
  };
  std::error_code code;
  fs::create_directories(folder, code);
  if (code) return refusal(code.message());
  std::string probe;
  errno = 0;
  std::FILE* file = lamina::create_temporary_file(lamina::folder_prefix(folder), probe);
  if (file == nullptr) return refusal(lamina::system_reason(errno));
  std::fclose(file);
  std::remove(probe.c_str());
  return std::nullopt;
}

}  // namespace

// Opens the catalogue of --catalog, or says why it cannot.
std::unique_ptr<lamina::catalogue> open_catalogue(const std::string& path, std::string& why_not) {
  std::unique_ptr<lamina::catalogue> opened = lamina::catalogue::open(path, why_not);
  if (!opened) why_not = "cannot open the catalogue " + path + ": " + why_not;
  return opened;
}

// Writes the gallery of `entries`; false when it cannot be written.
bool gallery_written(const std::vector<lamina::catalogue_entry>& entries, const std::string& folder) {
  if (const auto failed = lamina::write_gallery(entries, folder)) {
    std::fprintf(stderr, "lamina-batch: cannot write the gallery %s: %s\n",
                 lamina::printable(failed->path).c_str(), lamina::failure_reason(*failed).c_str());
    return false;
  }
  return true;
}

// --from-records: the records under the inputs go into the catalogue and
// the gallery; nothing is converted.
int catalogue_records(const lamina::batch_options& options) {
  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<lamina::catalogue> catalogue;
  if (!options.catalog_file.empty()) {
    std::string why_not;
    catalogue = open_catalogue(options.catalog_file, why_not);
    if (!catalogue) return refuse(why_not);
  }
  if (const auto why = unwritable_folder(options.gallery_dir, "gallery")) return refuse(*why);
  lamina::found_records found = lamina::records_in(options.inputs);
  int status = 0;
  if (catalogue) {
    for (const lamina::catalogue_entry& entry : found.entries) catalogue->add(entry);
    if (const auto failed = catalogue->flush()) {
      std::fprintf(stderr, "lamina-batch: cannot write the catalogue %s: %s\n", options.catalog_file.c_str(),
                   failed->c_str());
      status = 1;
    }
  }
  if (!options.gallery_dir.empty()) {
    for (lamina::catalogue_entry& entry : found.entries) entry.bands.clear();
    if (!gallery_written(found.entries, options.gallery_dir)) status = 1;
  }
  std::printf("Read %zu records (%zu in progress left out, %zu files not usable) in %.1f s\n",
              found.entries.size(), found.in_progress.size(), found.unusable.size(),
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  for (const auto& [path, why] : found.unusable) {
    std::printf("NOT A RECORD %s: %s\n", lamina::printable(path).c_str(), why.c_str());
  }
  return status;
}

// --gallery with --catalog and no cube: the gallery of every cube of the
// catalogue.
int gallery_of_catalogue(const lamina::batch_options& options) {
  std::string why_not;
  const std::unique_ptr<lamina::catalogue> catalogue = open_catalogue(options.catalog_file, why_not);
  if (!catalogue) return refuse(why_not);
  if (const auto why = unwritable_folder(options.gallery_dir, "gallery")) return refuse(*why);
  const std::vector<lamina::catalogue_entry> entries = catalogue->entries();
  return gallery_written(entries, options.gallery_dir) ? 0 : 1;
}

// The whole run; main() adds only the last guard against a lack of memory.
int run(int argc, char** argv) {
  lamina::batch_options options;
  if (const auto exit_status = lamina::parse_batch_options(argc, argv, options)) return *exit_status;
  if (options.from_records) return catalogue_records(options);
  if (options.inputs.empty() && options.list_file.empty()) return gallery_of_catalogue(options);

  // Everything that can refuse the run, before any cube is converted.
  std::string calib_how = " (given by --calib)";
  if (options.calib_dir.empty()) {
    const std::vector<lamina::calib_folder> places =
        lamina::calib_folder_candidates(argv[0] != nullptr ? argv[0] : "");
    const lamina::calib_folder chosen = lamina::choose_calib_folder(places);
    options.calib_dir = chosen.path;
    calib_how = " (" + place_name(chosen.place) + ")";
    std::error_code ignored;
    if (!fs::is_directory(chosen.path, ignored)) {  // no place is a folder: name every one looked in
      for (std::size_t i = 1; i < places.size(); ++i) {
        calib_how += " or " + places[i].path + " (" + place_name(places[i].place) + ")";
      }
    }
  }
  if (const auto why = unreadable_folder(options.calib_dir)) {
    return refuse("cannot read the calibration folder " + options.calib_dir + calib_how + ": " + *why);
  }

  std::ifstream list_file;
  std::istream* list = nullptr;
  if (options.list_file == "-") {
    list = &std::cin;
  } else if (!options.list_file.empty()) {
    errno = 0;
    list_file.open(options.list_file, std::ios::binary);
    if (!list_file)
      return refuse("cannot read the cube list " + options.list_file + ": " + lamina::system_reason(errno));
    list = &list_file;
  }
  const lamina::gathered_cubes found =
      lamina::gather_cubes(options.inputs, list, options.recursive, options.null_separated);
  if (found.error) return refuse(*found.error);
  if (found.cubes.empty()) return refuse("no cube to convert: no .qub file in the folders and lists given");
  if (!found.unsearched.empty()) {
    std::fprintf(stderr, "lamina-batch: %zu sub-folders with cubes left out, such as %s (-r converts them)\n",
                 found.unsearched.size(), found.unsearched.front().c_str());
  }

  std::unique_ptr<lamina::catalogue> catalogue;
  if (!options.catalog_file.empty()) {
    std::string why_not;
    catalogue = open_catalogue(options.catalog_file, why_not);
    if (!catalogue) return refuse(why_not);
  }
  if (const auto why = unwritable_folder(options.output_dir, "output")) return refuse(*why);
  if (const auto why = unwritable_folder(options.gallery_dir, "gallery")) return refuse(*why);
  std::FILE* failed_list = nullptr;
  if (!options.failed_file.empty()) {
    errno = 0;
    failed_list = std::fopen(options.failed_file.c_str(), options.null_separated ? "wb" : "w");
    if (failed_list == nullptr) {
      return refuse("cannot create the --failed file " + options.failed_file + ": " +
                    lamina::system_reason(errno));
    }
  }

  const std::vector<lamina::cube_job> jobs =
      lamina::select_shard(lamina::plan_jobs(found.cubes, options), options.shard_index, options.shard_count);

  lamina::set_on_stop_request<stop_requested>();
  lamina::calib_source calib(options.calib_dir, true);
  const progress_meter meter(!options.quiet && lamina::is_terminal(stderr) ? stderr : nullptr, jobs.size());
  meter.draw(0);
  const lamina::batch_summary summary = lamina::run_batch(
      jobs, options, calib, stop_requested,
      [&](const lamina::cube_job& job, const lamina::cube_report& report, std::size_t finished) {
        if (!options.quiet || lamina::needs_attention(report.outcome)) {
          meter.clear();
          std::printf("==> %s\n%s", lamina::printable(job.cube_path).c_str(), report.text.c_str());
          std::fflush(stdout);
        }
        meter.draw(finished);
      },
      catalogue.get());
  meter.clear();
  std::fputs(lamina::closing_lines(jobs, summary).c_str(), stdout);

  int status = summary.all_good() ? 0 : 1;
  if (catalogue) {
    if (const auto failed = catalogue->flush()) {
      std::fprintf(stderr, "lamina-batch: cannot write the catalogue %s: %s\n", options.catalog_file.c_str(),
                   failed->c_str());
      status = 1;
    }
  }
  if (!options.gallery_dir.empty()) {
    std::vector<lamina::catalogue_entry> entries;
    for (const lamina::cube_report& report : summary.reports) {
      if (report.entry) entries.push_back(*report.entry);
    }
    if (!gallery_written(entries, options.gallery_dir)) status = 1;
  }
  if (failed_list != nullptr) {
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      if (!lamina::needs_attention(summary.reports[i].outcome)) continue;
      const std::string& cube = jobs[i].cube_path;
      if (options.null_separated) {
        std::fwrite(cube.c_str(), 1, cube.size() + 1, failed_list);  // the name and its NUL
      } else if (cube.find_first_of("\r\n") != std::string::npos) {
        // A line break would make one name two lines, and a retry could
        // take either part for a cube: the name is left out and said here.
        std::fprintf(stderr,
                     "lamina-batch: %s holds a line break: it is not listed in %s (-0 lists any name)\n",
                     lamina::printable(cube).c_str(), options.failed_file.c_str());
        status = 1;
      } else {
        std::fprintf(failed_list, "%s\n", cube.c_str());
      }
    }
    if (std::ferror(failed_list) != 0 || std::fclose(failed_list) != 0) {
      std::fprintf(stderr, "lamina-batch: cannot write the --failed file %s\n", options.failed_file.c_str());
      status = 1;
    }
  }
  if (summary.count(lamina::cube_outcome::not_started) > 0) return 130;
  return status;
}

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("lamina-batch: out of memory\n", stderr);
    return 1;
  }
}
