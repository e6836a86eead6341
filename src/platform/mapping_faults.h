// Faults of memory-mapped files: a file that another process shrinks, or a
// disk that cannot back a page, under a mapping of this one raises SIGBUS on
// POSIX systems, which would end the process. Code that works on such a
// mapping (the catalogue's SQLite calls, whose write-ahead log index is a
// mapped file) runs under survive_mapping_faults: the fault ends that work,
// not the process. Windows raises no such signal there.
#pragma once

#include <functional>

namespace lamina {

// Runs `work` on this thread; false when a mapping fault ended it. Then
// `work` did not finish: what it held (a database connection) is in no
// state to be used again, and must be abandoned, not cleaned up. The
// fault's handler is installed on first use, for the whole process; it
// passes a fault of any other code on to the system.
bool survive_mapping_faults(const std::function<void()>& work);

}  // namespace lamina
