/*
 * Chooses the calibration folder for the Python module from an environment value or, without one,
 * from where the module's own file lies.
 */
#include "python/calib_place.h"

#include <filesystem>
#include <system_error>

#include "conversion/calib_lookup.h"
#include "platform/paths.h"

#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace lamina {

namespace fs = std::filesystem;

module_calib find_module_calib(const std::string& module_folder, const std::string& environment) {
  module_calib found;
  if (!environment.empty()) {
    found.folder = environment;
    found.places = {environment};
    found.from_environment = true;
    return found;
  }
  // The module's folder stands for the programs' folder, and the folder two
  // above it (<prefix>/lib/) for their bin/.
  const std::string lib_folder =
      module_folder.empty() ? std::string()
                            : folder_prefix((fs::path(module_folder) / "../..").lexically_normal().string());
  // For /usr/lib/python3/dist-packages/ the second folder handed over is /usr/lib/.
  const std::vector<calib_folder> candidates = calib_folder_candidates(module_folder, lib_folder);
  for (const calib_folder& candidate : candidates) found.places.push_back(candidate.path);
  const calib_folder chosen = choose_calib_folder(candidates);
  std::error_code ignored;
  // The choice may name a folder that does not exist; folder then stays empty, while places still
  // tells where the search went.
  if (fs::is_directory(chosen.path, ignored)) found.folder = chosen.path;
  return found;
}

std::string module_folder() {
#ifdef _WIN32
  return {};
#else
  Dl_info info{};
  // The address of this very function leads to the shared library that holds it, not to the
  // interpreter.
  if (dladdr(reinterpret_cast<void*>(&module_folder), &info) == 0 || info.dli_fname == nullptr) return {};
  std::error_code code;
  const fs::path file = fs::canonical(info.dli_fname, code);
  if (code) return {};
  return folder_prefix(file.parent_path().string());
#endif
}

}  // namespace lamina
