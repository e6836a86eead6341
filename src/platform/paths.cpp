/*
 * Splits paths purely as text, without asking the file system; base_name_start finds the one cut,
 * so path_folder and path_base_name joined give the path back.
 */
#include "platform/paths.h"

namespace lamina {
namespace {

// The position just after the last separator of `path`, or 0.
std::size_t base_name_start(const std::string& path) {
  for (std::size_t at = path.size(); at > 0; --at) {
    if (is_path_separator(path[at - 1])) return at;
  }
  return 0;
}

}  // namespace

bool is_path_separator(char c) {
#ifdef _WIN32
  return c == '\\' || c == '/';
#else
  return c == '/';
#endif
}

std::string path_base_name(const std::string& path) { return path.substr(base_name_start(path)); }

std::string path_folder(const std::string& path) { return path.substr(0, base_name_start(path)); }

std::string folder_prefix(const std::string& folder) {
  // Emptiness is tested first because back() needs a character.
  if (folder.empty() || is_path_separator(folder.back())) return folder;
  return folder + PATH_SEPARATOR;
}

std::string without_extension(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  // A dot before the last component belongs to a folder: "a.b/c" stays whole.
  if (dot == std::string::npos || dot < base_name_start(path)) return path;
  return path.substr(0, dot);
}

}  // namespace lamina
