// The running program and what surrounds it, as the platforms tell it: the
// folder of its executable, whether a stream is a terminal, the time of
// day. Requests to stop it are in stop_request.h. The shared parts are in
// process.cpp, what differs in process_posix.cpp and process_win32.cpp.
#pragma once

#include <cstdio>
#include <string>

namespace lamina {

// The current time in UTC as YYYY-MM-DDThh:mm:ss.
std::string utc_timestamp();

bool is_terminal(std::FILE* stream);

// Makes a write past the process's limit on a file's size (ulimit -f) fail
// as a full disk does (EFBIG), instead of ending the process (SIGXFSZ on
// POSIX systems, which Windows has not).
void let_oversized_writes_fail();

// The folder of the running executable as the system reports it, with
// symbolic links resolved and its last separator; empty when the system does
// not tell.
std::string executable_folder();

// The folder of the running program, with its last separator: the folder
// part of `argv0` when it names one, else (the program was found through
// PATH) executable_folder(). Empty when neither tells.
std::string program_folder(const std::string& argv0);

}  // namespace lamina
