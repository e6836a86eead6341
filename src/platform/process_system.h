// The parts of process.h that differ between the platforms, declared for
// process.cpp and defined once in process_posix.cpp and once in
// process_win32.cpp. No other file includes this: the rest of the tool
// includes process.h.
#pragma once

#include <ctime>
#include <string>

namespace lamina {
namespace detail {

// The running executable's full path, or an empty text.
std::string executable_path();

// The time `now` split into its parts in UTC.
std::tm utc_parts(std::time_t now);

}  // namespace detail
}  // namespace lamina
