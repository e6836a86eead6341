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

namespace lamina {

namespace fs = std::filesystem;

int run_from_records(const batch_options& options, std::ostream& out, std::ostream& err) {
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& input : options.inputs) {
    std::error_code code;
    if (!fs::exists(input, code)) {
      return refuse_run(err, "cannot read the records in " + input + ": " +
                                 (code ? code.message() : system_reason(ENOENT)));
    }
  }
  std::unique_ptr<catalogue> catalogue;
  if (!options.catalog_file.empty()) {
    std::string why_not;
    catalogue = open_catalogue(options.catalog_file, why_not);
    if (!catalogue) return refuse_run(err, why_not);
  }
  if (const auto why = unwritable_folder(options.gallery_dir, "gallery")) return refuse_run(err, *why);
  found_records found = records_in(options.inputs);
  int status = 0;
  if (catalogue) {
    for (const catalogue_entry& entry : found.entries) catalogue->add(entry);
    if (!catalogue_written(*catalogue, options.catalog_file, err)) status = 1;
  }
  if (!options.gallery_dir.empty()) {
    for (catalogue_entry& entry : found.entries) entry.bands.clear();
    if (!gallery_written(found.entries, options.gallery_dir, err)) status = 1;
  }
  char line[200];
  std::snprintf(line, sizeof line,
                "Read %zu records (%zu in progress left out, %zu files not usable) in %.1f s\n",
                found.entries.size(), found.in_progress.size(), found.unusable.size(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  out << line;
  for (const auto& [path, why] : found.unusable)
    out << "NOT A RECORD " << printable(path) << ": " << why << '\n';
  return status;
}

}  // namespace lamina
