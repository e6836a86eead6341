// Path rules: which characters separate folders, and the parts of a path
// that names are built from.
#pragma once

#include <string>

namespace lamina {

// The separator appended to a folder that ends in none.
#ifdef _WIN32
constexpr char PATH_SEPARATOR = '\\';
#else
constexpr char PATH_SEPARATOR = '/';
#endif

// Whether `c` separates folders: '/' everywhere, and '\' on Windows too.
bool is_path_separator(char c);

// The last component of `path`: the text after its last separator (searched
// from the end), or the whole path when it has none.
std::string path_base_name(const std::string& path);

// Everything before the last component: the folder part of `path` with its
// last separator, or an empty text when it has none.
std::string path_folder(const std::string& path);

// A folder as a prefix of file names: a separator appended unless the text
// already ends with one; an empty text stays empty (the current folder,
// never the root).
std::string folder_prefix(const std::string& folder);

// The name without its extension: the text before the last '.' of the last
// component, or the whole path when that component has no '.'.
std::string without_extension(const std::string& path);

}  // namespace lamina
