/*
 * Settles which calibration folder a run uses and tests that it can be listed, so that a bad
 * folder is refused with a message naming the path, how it was chosen and the system's reason.
 */
#include "batch/calib_choice.h"

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "conversion/calib_lookup.h"
#include "platform/file_failure.h"

namespace lamina {
namespace {

namespace fs = std::filesystem;

std::string place_name(calib_place place) {
  return place == calib_place::installed ? "installed" : "beside the executable";
}

// Why the folder cannot serve as the calibration folder, if it cannot.
std::optional<std::string> unreadable_folder(const std::string& folder) {
  std::error_code code;
  // A path that exists but is no folder sets no error code, so ENOENT's text stands in as the
  // reason.
  if (!fs::is_directory(folder, code)) return code ? code.message() : system_reason(ENOENT);
  // Opening the listing finds a folder that exists but may not be read.
  const fs::directory_iterator listing(folder, code);
  if (code) return code.message();
  return std::nullopt;
}

}  // namespace

status choose_run_calib_folder(std::string& folder, const std::string& argv0) {
  std::string how = " (given by --calib)";
  if (folder.empty()) {
    const std::vector<calib_folder> places = calib_folder_candidates(argv0);
    const calib_folder chosen = choose_calib_folder(places);
    folder = chosen.path;
    how = " (" + place_name(chosen.place) + ")";
    std::error_code ignored;
    if (!fs::is_directory(chosen.path, ignored)) {  // no place is a folder: name every one looked in
      // Starts at 1 since the message already names the chosen path, taken to be the first place
      // here.
      for (std::size_t i = 1; i < places.size(); ++i) {
        how += " or " + places[i].path + " (" + place_name(places[i].place) + ")";
      }
    }
  }
  if (const auto why = unreadable_folder(folder))
    return status::failed("cannot read the calibration folder " + folder + how + ": " + *why);
  return {};
}

}  // namespace lamina
