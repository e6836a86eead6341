/*
 * Holds the checks and writes that the conversion and the records run have in common. The
 * functions called before the work return a status, whose message the caller passes to refuse_run.
 * Those called after it print their own line and return false, so that the caller can note the
 * failure and go on.
 */
#include "batch/run_steps.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <system_error>

#include "batch/gallery.h"
#include "platform/atomic_write.h"
#include "platform/name_text.h"
#include "platform/paths.h"

namespace lamina {

namespace fs = std::filesystem;

int refuse_run(std::ostream& err, const std::string& why) {
  err << "lamina-batch: " << why << '\n';
  return 2;
}

status writable_folder(const std::string& folder, const char* role) {
  if (folder.empty()) return {};
  const auto refusal = [&](const std::string& why) {
    return status::failed("cannot write into the " + std::string(role) + " folder " + folder + ": " + why);
  };
  std::error_code code;
  // Makes missing parents too, and a folder that already exists is no error. That alone does not
  // show that files can be made in it, hence the temporary file below.
  fs::create_directories(folder, code);
  if (code) return refusal(code.message());
  std::string probe;
  errno = 0;
  std::FILE* file = create_temporary_file(folder_prefix(folder), probe);
  if (file == nullptr) return refusal(system_reason(errno));
  // Closed before it is removed, as Windows does not delete a file that is still open this way.
  std::fclose(file);
  std::remove(probe.c_str());
  return {};
}

status gallery_folder_ready(const std::string& folder, bool overwrite) {
  if (folder.empty()) return {};
  // Comes before writable_folder, which creates the folder, so that a refused folder is not
  // written to.
  if (status usable = gallery_folder_usable(folder, overwrite); !usable.ok()) return usable;
  return writable_folder(folder, "gallery");
}

status open_catalogue(const std::string& path, std::unique_ptr<catalogue>& opened,
                      const std::atomic<bool>* stop) {
  const status outcome = catalogue::open(path, opened, stop);
  if (!outcome.ok()) return status::failed("cannot open the catalogue " + path + ": " + outcome.message());
  return outcome;
}

bool catalogue_written(catalogue& catalogue, const std::string& path, std::ostream& err) {
  if (const status written = catalogue.flush(); !written.ok()) {
    err << "lamina-batch: cannot write the catalogue " << path << ": " << written.message() << '\n';
    return false;
  }
  return true;
}

bool gallery_written(const std::vector<catalogue_entry>& entries, const std::string& folder, bool viewer,
                     std::ostream& err) {
  if (const auto failed = write_gallery(entries, folder, viewer)) {
    err << "lamina-batch: cannot write the gallery " << printable(failed->path) << ": "
        << failure_reason(*failed) << '\n';
    return false;
  }
  return true;
}

}  // namespace lamina
