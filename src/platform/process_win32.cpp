// The running program on Windows: its executable named by the module's
// file name, its consoles, the C library's secure clock.
#include <io.h>

#include <vector>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/process.h"
#include "platform/process_system.h"

namespace lamina {

bool is_terminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

void let_oversized_writes_fail() {}

namespace detail {

std::string executable_path() {
  std::vector<wchar_t> wide(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, wide.data(), static_cast<DWORD>(wide.size()));
    if (length == 0) return {};
    if (length < wide.size()) {
      wide.resize(length);
      break;
    }
    wide.resize(wide.size() * 2);
  }
  // The file functions take paths in the ANSI code page.
  const int bytes = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                        nullptr, nullptr);
  std::string path(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), path.data(), bytes, nullptr,
                      nullptr);
  return path;
}

std::tm utc_parts(std::time_t now) {
  std::tm parts{};
  gmtime_s(&parts, &now);
  return parts;
}

}  // namespace detail

}  // namespace lamina
