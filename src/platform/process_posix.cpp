// The running program on POSIX systems: its executable named by
// /proc/self/exe, its terminals, the reentrant clock.
#include <unistd.h>

#include <csignal>
#include <vector>

#include "platform/process.h"
#include "platform/process_system.h"

namespace lamina {

bool is_terminal(std::FILE* stream) { return isatty(fileno(stream)) != 0; }

void let_oversized_writes_fail() { std::signal(SIGXFSZ, SIG_IGN); }

namespace detail {

std::string executable_path() {
  std::vector<char> buffer(4096);
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return {};
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

std::tm utc_parts(std::time_t now) {
  std::tm parts{};
  gmtime_r(&now, &parts);
  return parts;
}

}  // namespace detail

}  // namespace lamina
