/*
 * Shapes what the platform's detail functions return, a split time and an executable path, into
 * the text and folders callers get.
 */
#include "platform/process.h"

#include <ctime>

#include "platform/paths.h"
#include "platform/process_system.h"

namespace lamina {

std::string utc_timestamp() {
  const std::tm parts = detail::utc_parts(std::time(nullptr));
  // A four-digit year takes 19 characters plus the terminating null, so 32 leaves room.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  return text;
}

std::string executable_folder() { return path_folder(detail::executable_path()); }

std::string program_folder(const std::string& argv0) {
  const std::string folder = path_folder(argv0);
  return folder.empty() ? executable_folder() : folder;
}

}  // namespace lamina
