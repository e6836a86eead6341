// A read or write of a file that failed, as a value: what was being done,
// to which file, and why. The place that knows these fills them in once;
// the programs turn the value into their own words.
#pragma once

#include <string>

namespace lamina {

enum class file_step {
  opening,   // opening an existing file to read it
  reading,   // reading a file that opened
  creating,  // making a new file or folder, or its temporary stand-in
  writing,   // writing or closing it
  renaming,  // putting it in place under its final name
};

struct file_failure {
  file_step step = file_step::opening;
  std::string path;
  int system_error = 0;  // errno of the failing call; 0 when it set none
  std::string detail;    // a library's own words where it, not the system, failed
};

// The system's words for `error` (an errno value), or `unknown` when the
// failing step set none (0), so that a failure line always names a reason.
std::string system_reason(int error, const char* unknown = "reason unknown");

// Why the step failed: the library's words when it gave some, else the
// system's.
std::string failure_reason(const file_failure& failure);

}  // namespace lamina
