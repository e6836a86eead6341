// lamina's whole run: the banner, the command line, the conversion of one
// cube and its console lines, all on `out`.
#pragma once

#include <cstdio>

namespace lamina {

// Returns the exit status: 1 for a missing cube path (after the usage line),
// 0 when the cube was converted or after -h, --help or --version, -1
// otherwise.
int run_lamina(int argc, const char* const* argv, std::FILE* out);

}  // namespace lamina
