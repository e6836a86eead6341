/*
 * Carries one lamina-batch run from its command line to its exit status. run() sends the parsed
 * options to one of three jobs: the records, the conversion, or, when neither a cube nor a list is
 * named, run_gallery_of_catalogue. convert_cubes makes the checks that can refuse with status 2
 * first, then plans the jobs, runs them and prints the closing lines. Only after that does it wait
 * for the catalogue and write the gallery and the failed list, where a failure makes the status 1
 * but does not keep the next step from running.
 */
#include "batch/lamina_batch_run.h"

#include <cerrno>
#include <fstream>
#include <istream>
#include <memory>
#include <new>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "batch/batch_options.h"
#include "batch/batch_run.h"
#include "batch/calib_choice.h"
#include "batch/catalogue_runs.h"
#include "batch/cube_list.h"
#include "batch/failed_list.h"
#include "batch/progress_meter.h"
#include "batch/run_steps.h"
#include "platform/file_failure.h"
#include "platform/name_text.h"

namespace lamina {
namespace {

// The conversion of the cubes the options name, with everything that can
// refuse the run checked before the first cube.
int convert_cubes(batch_options& options, const std::string& argv0, std::ostream& out, std::ostream& err,
                  const batch_surroundings& surroundings) {
  if (const status calib = choose_run_calib_folder(options.calib_dir, argv0); !calib.ok())
    return refuse_run(err, calib.message());

  // Both streams are declared outside the branches because `list` may point at either of them
  // until gather_cubes has read it.
  std::ifstream list_file;
  std::istringstream no_input;
  std::istream* list = nullptr;
  if (options.list_file == "-") {
    list = surroundings.input != nullptr ? surroundings.input : &no_input;
  } else if (!options.list_file.empty()) {
    // Cleared so that a value left by an earlier call cannot be given as the reason this open
    // failed.
    errno = 0;
    list_file.open(options.list_file, std::ios::binary);
    if (!list_file) {
      return refuse_run(err, "cannot read the cube list " + options.list_file + ": " + system_reason(errno));
    }
    list = &list_file;
  }
  const gathered_cubes found = gather_cubes(options.inputs, list, options.recursive, options.null_separated);
  if (found.error) return refuse_run(err, *found.error);
  if (found.cubes.empty())
    return refuse_run(err, "no cube to convert: no .qub file in the folders and lists given");
  if (!found.unsearched.empty()) {
    err << "lamina-batch: " << found.unsearched.size() << " sub-folders with cubes left out, such as "
        << found.unsearched.front() << " (-r converts them)\n";
  }

  // Checked before the catalogue is made or changed.
  if (const status ready = gallery_folder_ready(options.gallery_dir, options.overwrite); !ready.ok())
    return refuse_run(err, ready.message());
  // Stays null without a catalogue file; run_batch is then handed a null pointer.
  std::unique_ptr<catalogue> catalogue;
  if (!options.catalog_file.empty()) {
    if (const status opened = open_catalogue(options.catalog_file, catalogue, surroundings.stop);
        !opened.ok())
      return refuse_run(err, opened.message());
  }
  if (const status writable = writable_folder(options.output_dir, "output"); !writable.ok())
    return refuse_run(err, writable.message());
  // Created before the first cube, so that an unusable path refuses the run instead of showing up
  // after a long conversion.
  failed_list failed;
  if (!options.failed_file.empty()) {
    if (const status created = failed.create(options.failed_file, options.null_separated); !created.ok())
      return refuse_run(err, created.message());
  }

  // The whole list is planned and then cut to this shard, so the progress total and the closing
  // lines count the shard's jobs alone.
  const std::vector<cube_job> jobs =
      select_shard(plan_jobs(found.cubes, options), options.shard_index, options.shard_count);

  if (surroundings.install_stop_handlers) surroundings.install_stop_handlers();
  // Gives the reference below something to bind to when the caller has no stop flag; it has to
  // outlive run_batch.
  const std::atomic<bool> never{false};
  const std::atomic<bool>& stop = surroundings.stop != nullptr ? *surroundings.stop : never;
  calib_source calib(options.calib_dir, true);
  const progress_meter meter(!options.quiet && surroundings.progress_line ? &err : nullptr, jobs.size());
  meter.draw(0);
  const batch_summary summary = run_batch(
      jobs, options, calib, stop,
      [&](const cube_job& job, const cube_report& report, std::size_t finished) {
        // With -q only the cubes that need attention are printed. The progress line is wiped first
        // and `out` flushed before it is redrawn, since both streams may show on one terminal and
        // buffered text would otherwise land behind the line.
        if (!options.quiet || needs_attention(report.outcome)) {
          meter.clear();
          out << "==> " << printable(job.cube_path) << '\n' << report.text;
          out.flush();
        }
        meter.draw(finished);
      },
      catalogue.get());
  meter.clear();
  // Shown while the catalogue and the gallery are still being written.
  out << closing_lines(jobs, summary) << std::flush;

  int status = summary.all_good() ? 0 : 1;
  if (catalogue && !catalogue_written(*catalogue, options.catalog_file, err)) status = 1;
  if (!options.gallery_dir.empty()) {
    std::vector<catalogue_entry> entries;
    for (const cube_report& report : summary.reports) {
      if (report.entry) entries.push_back(*report.entry);
    }
    if (!gallery_written(entries, options.gallery_dir, options.products.has(product::viewer), err))
      status = 1;
  }
  if (!failed.write(jobs, summary, err)) status = 1;
  // Outranks 0 and 1: with one cube failed and three not started the status is 130. The catalogue,
  // gallery and failed list have had their turn by then.
  if (summary.count(cube_outcome::not_started) > 0 || stop.load()) return 130;
  return status;
}

int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
        const batch_surroundings& surroundings) {
  batch_options options;
  if (const auto exit_status = parse_batch_options(argc, argv, options, out, err)) return *exit_status;
  // Tested before the inputs are looked at, because here they name records and would otherwise be
  // converted as cubes.
  if (options.from_records) return run_from_records(options, out, err);
  if (options.inputs.empty() && options.list_file.empty()) return run_gallery_of_catalogue(options, err);
  return convert_cubes(options, argc > 0 && argv[0] != nullptr ? argv[0] : "", out, err, surroundings);
}

}  // namespace

int run_lamina_batch(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                     const batch_surroundings& surroundings) {
  try {
    return run(argc, argv, out, err, surroundings);
  } catch (const std::bad_alloc&) {
    err << "lamina-batch: out of memory\n";
    return 1;
  }
}

}  // namespace lamina
