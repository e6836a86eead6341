/*
 * Turns a stored catalogue into a gallery in one pass: the catalogue is opened, the gallery folder
 * checked and the entries all read before gallery_written gets them.
 */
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
    // A file that is merely absent leaves `code` clear, so ENOENT supplies the reason; a set
    // `code` means the lookup itself failed.
    return refuse_run(err, "cannot open the catalogue " + options.catalog_file + ": " +
                               (code ? code.message() : system_reason(ENOENT)));
  }
  std::unique_ptr<catalogue> catalogue;
  if (const status opened = open_catalogue(options.catalog_file, catalogue); !opened.ok())
    return refuse_run(err, opened.message());
  if (const status ready = gallery_folder_ready(options.gallery_dir, options.overwrite); !ready.ok())
    return refuse_run(err, ready.message());
  // A gallery of part of the catalogue never takes the place of a whole one.
  std::vector<catalogue_entry> entries;
  if (const status read = catalogue->entries(entries); !read.ok()) {
    err << "lamina-batch: cannot read the catalogue " << options.catalog_file << ": " << read.message()
        << '\n';
    return 1;
  }
  // The viewer is included only when options.products has it; a false result becomes exit status
  // 1.
  return gallery_written(entries, options.gallery_dir, options.products.has(product::viewer), err) ? 0 : 1;
}

}  // namespace lamina
