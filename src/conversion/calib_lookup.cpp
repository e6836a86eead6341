#include "conversion/calib_lookup.h"

#include <filesystem>
#include <system_error>

#include "platform/process.h"

namespace lamina {

namespace fs = std::filesystem;

std::vector<calib_folder> calib_folder_candidates(const std::string& program_folder,
                                                  const std::string& executable_folder) {
  // The executable's own folder has its links resolved, so ".." can be
  // taken away by the text alone; a program folder as started may end in a
  // link, where only the system knows what ".." is.
  const std::string installed =
      executable_folder.empty()
          ? program_folder + "../share/lamina/calib"
          : (fs::path(executable_folder) / "../share/lamina/calib").lexically_normal().string();
  return {{calib_place::beside_executable, program_folder + "calib"}, {calib_place::installed, installed}};
}

calib_folder choose_calib_folder(const std::vector<calib_folder>& candidates) {
  for (const calib_folder& candidate : candidates) {
    std::error_code ignored;
    if (fs::is_directory(candidate.path, ignored)) return candidate;
  }
  return candidates.front();
}

std::vector<calib_folder> calib_folder_candidates(const std::string& argv0) {
  return calib_folder_candidates(program_folder(argv0), executable_folder());
}

}  // namespace lamina
