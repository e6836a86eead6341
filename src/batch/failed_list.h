// The --failed file: the paths of the cubes that failed or had problems,
// for a later run to convert again with --list.
#pragma once

#include <cstdio>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "batch/batch_run.h"
#include "platform/status.h"

namespace lamina {

class failed_list {
 public:
  failed_list() = default;  // no list
  ~failed_list();
  failed_list(const failed_list&) = delete;
  failed_list& operator=(const failed_list&) = delete;

  // Creates the file `path`, emptied, to list names ended by NUL bytes
  // (`null_separated`) or by line ends. Returns why the run is refused when
  // it cannot be created.
  status create(const std::string& path, bool null_separated);

  // Lists the cubes of `jobs` that need attention and closes the file (when
  // one was created). False when a name could not be listed or the file
  // not written, said on `err`.
  bool write(const std::vector<cube_job>& jobs, const batch_summary& summary, std::ostream& err);

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
  bool null_separated_ = false;
};

}  // namespace lamina
