// What differs between the platforms the tool builds on: the directory
// separator of its paths and positioning within files larger than 2 GiB.
#pragma once

#include <cstdint>
#include <cstdio>

namespace lamina {

#ifdef _WIN32
constexpr char PATH_SEPARATOR = '\\';
#else
constexpr char PATH_SEPARATOR = '/';
#endif

// Moves the file position to byte `offset` from the start; false on failure.
bool seek_to(std::FILE* file, std::int64_t offset);

// Length of an open file in bytes, or -1 when it cannot be told (a
// directory, a pipe). Leaves the file position where it was.
std::int64_t file_length(std::FILE* file);

}  // namespace lamina
