#include "batch/failed_list.h"

#include <cerrno>
#include <ostream>

#include "platform/file_failure.h"
#include "platform/name_text.h"

namespace lamina {

failed_list::~failed_list() {
  if (file_ != nullptr) std::fclose(file_);
}

status failed_list::create(const std::string& path, bool null_separated) {
  path_ = path;
  null_separated_ = null_separated;
  errno = 0;
  // A list of lines is a text file: its line ends are the platform's.
  file_ = std::fopen(path.c_str(), null_separated ? "wb" : "w");
  if (file_ == nullptr)
    return status::failed("cannot create the --failed file " + path + ": " + system_reason(errno));
  return {};
}

bool failed_list::write(const std::vector<cube_job>& jobs, const batch_summary& summary, std::ostream& err) {
  if (file_ == nullptr) return true;
  bool listed = true;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (!needs_attention(summary.reports[i].outcome)) continue;
    const std::string& cube = jobs[i].cube_path;
    if (null_separated_) {
      std::fwrite(cube.c_str(), 1, cube.size() + 1, file_);  // the name and its NUL
    } else if (cube.find_first_of("\r\n") != std::string::npos) {
      // A line break would make one name two lines, and a retry could take
      // either part for a cube: the name is left out and said here.
      err << "lamina-batch: " << printable(cube) << " holds a line break: it is not listed in " << path_
          << " (-0 lists any name)\n";
      listed = false;
    } else {
      std::fprintf(file_, "%s\n", cube.c_str());
    }
  }
  const bool failed = std::ferror(file_) != 0;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (failed || !closed) {
    err << "lamina-batch: cannot write the --failed file " << path_ << '\n';
    return false;
  }
  return listed;
}

}  // namespace lamina
