// Writing files so that no final name ever holds a partial one: temporary
// files beside their final name, the sweep of those whose writer has gone,
// and renaming into place. The shared steps are in atomic_write.cpp, what
// differs between the platforms in atomic_write_posix.cpp and
// atomic_write_win32.cpp.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/file_failure.h"

namespace lamina {

// Creates a new, empty file with a short unique name (".lamina-" and six
// letters or digits) in the folder `dir` (a prefix such as "out/", or empty
// for the current folder) and opens it for writing in binary mode. The file
// gets the permissions that creating any file there would give. While it is
// open the file is locked, so that remove_stale_temporaries() in another
// process leaves it alone. Returns nullptr when no file can be created;
// sets `path` otherwise.
std::FILE* create_temporary_file(const std::string& dir, std::string& path);

// Removes from the folder `dir` (a prefix, as above) the temporary files
// that processes which ended before renaming them left behind (a run that
// was killed): those that no living process holds open and locked. Returns
// how many it removed.
int remove_stale_temporaries(const std::string& dir);

// Renames `from` to `to`, replacing a file of that name, or with `replace`
// false failing with EEXIST where any name `to` is taken. False on failure,
// such as `to` being a folder.
bool replace_file(const std::string& from, const std::string& to, bool replace = true);

// Writes `size` bytes to `path` under a temporary name beside it, renamed
// into place when complete, so that no final name ever holds a partial file
// and a failure leaves no file behind. With `replace` false, a name already
// taken is left as it is and the rename fails with EEXIST. Nothing when it
// is in place, else the step that failed (creating the temporary file,
// writing it, renaming it).
std::optional<file_failure> write_file_atomically(const std::string& path, const void* data, std::size_t size,
                                                  bool replace = true);

}  // namespace lamina
