#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>

#include "batch/catalogue_runs.h"
#include "batch/run_steps.h"
#include "platform/file_failure.h"

namespace lamina {

namespace fs = std::filesystem;

int run_gallery_of_catalogue(const batch_options& options, std::ostream& err) {
  std::error_code code;
  if (!fs::exists(options.catalog_file, code)) {
    return refuse_run(err, "cannot open the catalogue " + options.catalog_file + ": " +
                               (code ? code.message() : system_reason(ENOENT)));
  }
  std::string why_not;
  const std::unique_ptr<catalogue> catalogue = open_catalogue(options.catalog_file, why_not);
  if (!catalogue) return refuse_run(err, why_not);
  if (const auto why = unwritable_folder(options.gallery_dir, "gallery")) return refuse_run(err, *why);
  return gallery_written(catalogue->entries(), options.gallery_dir, err) ? 0 : 1;
}

}  // namespace lamina
