/*
 * Fills a catalogue, a gallery or both from cube records already on disk, converting nothing. The
 * inputs, the gallery folder and the catalogue are checked first, and a failure there refuses the
 * run with 2. Each record is then read once and handed to whichever outputs were asked for. One
 * that cannot be used is reported and passed over, so the rest still get in, but the status
 * becomes 1.
 */
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <ostream>
#include <system_error>

#include "batch/catalogue_runs.h"
#include "batch/run_steps.h"
#include "platform/file_failure.h"
#include "platform/name_text.h"
#include "products/cube_record.h"

namespace lamina {

namespace fs = std::filesystem;

int run_from_records(const batch_options& options, std::ostream& out, std::ostream& err) {
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& input : options.inputs) {
    std::error_code code;
    // This overload reports through `code` instead of throwing. A path that is merely missing
    // leaves `code` clear, so ENOENT supplies the wording then.
    if (!fs::exists(input, code)) {
      return refuse_run(err, "cannot read the records in " + input + ": " +
                                 (code ? code.message() : system_reason(ENOENT)));
    }
  }
  // Checked before the catalogue is made or changed.
  if (const status ready = gallery_folder_ready(options.gallery_dir, options.overwrite); !ready.ok())
    return refuse_run(err, ready.message());
  std::unique_ptr<catalogue> catalogue;
  if (!options.catalog_file.empty()) {
    if (const status opened = open_catalogue(options.catalog_file, catalogue); !opened.ok())
      return refuse_run(err, opened.message());
  }
  // The records stream into the catalogue one by one; the gallery keeps
  // each cube's entry without its bands.
  const record_files files = record_files_in(options.inputs);
  std::vector<catalogue_entry> listed;
  std::size_t read = 0, in_progress = 0, unusable = 0;
  for (const std::string& path : files.paths) {
    const record_reading reading = read_cube_record(path);
    if (!reading.record) {
      ++unusable;
      err << "NOT A RECORD " << printable(path) << ": "
          << (reading.found ? reading.problem : "it does not exist") << '\n';
      continue;
    }
    // Left out of both outputs and counted apart: unlike an unusable file, such a record does not
    // change the exit status.
    if ((*reading.record)["outcome"].text() == "in progress") {
      ++in_progress;
      continue;
    }
    ++read;
    catalogue_entry entry = catalogue_entry_of(path, *reading.record);
    // The gallery's copy has to be taken before the next line moves the entry away.
    if (!options.gallery_dir.empty()) listed.push_back(gallery_copy(entry));
    if (catalogue) catalogue->add(std::move(entry));
  }
  for (const auto& [folder, why] : files.unreadable)
    err << "lamina-batch: cannot read the folder " << printable(folder) << ": " << why << '\n';
  // Finding no records at all is not a failure: with both counts empty the status starts at 0.
  int status = unusable > 0 || !files.unreadable.empty() ? 1 : 0;
  if (catalogue && !catalogue_written(*catalogue, options.catalog_file, err)) status = 1;
  if (!options.gallery_dir.empty() &&
      !gallery_written(listed, options.gallery_dir, options.products.has(product::viewer), err))
    status = 1;
  char line[200];
  std::snprintf(line, sizeof line,
                "Read %zu records (%zu in progress left out, %zu files not usable) in %.1f s\n", read,
                in_progress, unusable,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  out << line;
  return status;
}

}  // namespace lamina
