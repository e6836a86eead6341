// The processors a process may use on POSIX systems. On Linux a process is
// held to fewer processors than the machine has in two ways: its affinity
// mask (taskset, a container's cpuset), and the CPU time its control group
// may take per period (a container's --cpus), which lets it run as many
// threads at a time as the quota holds whole periods. Elsewhere every
// processor counts.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "platform/cpu_count.h"

#ifdef __linux__
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace lamina {
namespace {

// The words of `text` between blanks and line ends.
std::vector<std::string_view> fields_of(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = text.find_first_not_of(" \t\n", at);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(text.find_first_of(" \t\n", start), text.size());
    fields.push_back(text.substr(start, end - start));
    at = end;
  }
  return fields;
}

// The number above 0 that `text` writes in decimal digits alone, or nothing.
// Eighteen digits always fit, and no quota or period takes more.
std::optional<std::uint64_t> positive_decimal(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value == 0) return std::nullopt;
  return value;
}

// A quota of CPU time per period as whole processors, rounded up: 1.5
// processors' worth of time runs two threads, each part of the time.
std::optional<unsigned> whole_processors(std::string_view quota_text, std::string_view period_text) {
  const std::optional<std::uint64_t> quota = positive_decimal(quota_text);
  const std::optional<std::uint64_t> period = positive_decimal(period_text);
  if (!quota || !period) return std::nullopt;
  const std::uint64_t processors = (*quota + *period - 1) / *period;  // both below 10^18: no overflow
  return static_cast<unsigned>(std::min<std::uint64_t>(processors, std::numeric_limits<unsigned>::max()));
}

#ifdef __linux__
std::optional<unsigned> tighter(std::optional<unsigned> a, std::optional<unsigned> b) {
  if (a && b) return std::min(*a, *b);
  return a ? a : b;
}

// The whole content of a small file, or nothing when it cannot be read, is
// not a regular file or holds more than `limit` bytes. Files of /proc tell
// no size, so the file is read to its end, never past `limit`.
std::optional<std::string> small_file_text(const std::string& path, std::size_t limit) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (descriptor < 0) return std::nullopt;
  std::string text;
  struct stat status {};
  bool fine = ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
  while (fine) {
    char block[4096];
    const std::size_t room = std::min(sizeof block, limit + 1 - text.size());
    const ssize_t got = ::read(descriptor, block, room);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      fine = got == 0;
      break;
    }
    text.append(block, static_cast<std::size_t>(got));
    fine = text.size() <= limit;
  }
  ::close(descriptor);
  if (!fine) return std::nullopt;
  return text;
}

// cpu.max and the cfs files hold one line of a few numbers.
constexpr std::size_t QUOTA_FILE_LIMIT = 256;
// /proc/self/cgroup holds a line per hierarchy, each with its group's path.
constexpr std::size_t CGROUP_LIST_LIMIT = 64 * 1024;

// The quota of the group whose files are in `folder` (v2, v1), or nothing.
std::optional<unsigned> v2_quota_in(const std::string& folder) {
  const std::optional<std::string> text = small_file_text(folder + "/cpu.max", QUOTA_FILE_LIMIT);
  return text ? cpu_max_limit(*text) : std::nullopt;
}

std::optional<unsigned> v1_quota_in(const std::string& folder) {
  const std::optional<std::string> quota = small_file_text(folder + "/cpu.cfs_quota_us", QUOTA_FILE_LIMIT);
  if (!quota) return std::nullopt;
  const std::optional<std::string> period = small_file_text(folder + "/cpu.cfs_period_us", QUOTA_FILE_LIMIT);
  return period ? cfs_quota_limit(*quota, *period) : std::nullopt;
}

// How many processors the calling thread's affinity mask holds, or nothing
// when the system does not tell. The set grows until it holds every
// processor the kernel knows of (EINVAL says it is too small).
std::optional<unsigned> affinity_count() {
  struct set_freer {
    void operator()(cpu_set_t* set) const { CPU_FREE(set); }
  };
  for (std::size_t processors = 1024; processors <= (std::size_t{1} << 20); processors *= 2) {
    const std::unique_ptr<cpu_set_t, set_freer> set(CPU_ALLOC(processors));
    if (!set) return std::nullopt;
    const std::size_t size = CPU_ALLOC_SIZE(processors);
    CPU_ZERO_S(size, set.get());
    if (::sched_getaffinity(0, size, set.get()) == 0) {
      const int count = CPU_COUNT_S(size, set.get());
      if (count <= 0) return std::nullopt;
      return static_cast<unsigned>(count);
    }
    if (errno != EINVAL) return std::nullopt;
  }
  return std::nullopt;
}

// The folders from a group's path ("/a/b") up to the root of its hierarchy:
// "/a/b", "/a", "". Nothing for a path that is not absolute and plain (a
// group outside the reader's cgroup namespace shows as "/../.."; a deleted
// one ends in " (deleted)" and has no files), or one deeper than any real
// hierarchy.
std::optional<std::vector<std::string>> group_and_parents(std::string_view path) {
  constexpr std::size_t MAX_DEPTH = 64;
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::vector<std::string> folders{""};
  std::string folder;
  std::size_t at = 1;
  while (at < path.size()) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view name = path.substr(at, end - at);
    if (name.empty() || name == "." || name == ".." || folders.size() > MAX_DEPTH) return std::nullopt;
    folder.append("/").append(name);
    folders.push_back(folder);
    at = end + 1;
  }
  std::reverse(folders.begin(), folders.end());
  return folders;
}
#endif

}  // namespace

std::optional<unsigned> cpu_max_limit(std::string_view cpu_max) {
  const std::vector<std::string_view> fields = fields_of(cpu_max);
  if (fields.size() != 2 || fields[0] == "max") return std::nullopt;
  return whole_processors(fields[0], fields[1]);
}

std::optional<unsigned> cfs_quota_limit(std::string_view cfs_quota_us, std::string_view cfs_period_us) {
  const std::vector<std::string_view> quota = fields_of(cfs_quota_us);
  const std::vector<std::string_view> period = fields_of(cfs_period_us);
  if (quota.size() != 1 || period.size() != 1) return std::nullopt;
  return whole_processors(quota[0], period[0]);  // -1, for none, is no positive number
}

std::optional<unsigned> cgroup_cpu_limit(std::string_view proc_self_cgroup, const std::string& cgroup_root) {
  std::optional<unsigned> limit;
#ifdef __linux__
  std::size_t at = 0;
  while (at < proc_self_cgroup.size()) {
    const std::size_t end = std::min(proc_self_cgroup.find('\n', at), proc_self_cgroup.size());
    const std::string_view line = proc_self_cgroup.substr(at, end - at);
    at = end + 1;
    // HIERARCHY-ID:CONTROLLERS:PATH; the v2 hierarchy is "0::PATH".
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, first);
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    if (controllers.find('/') != std::string_view::npos) continue;  // a folder's name, never a path
    const std::optional<std::vector<std::string>> folders = group_and_parents(line.substr(second + 1));
    if (!folders) continue;
    const bool v2 = id == "0" && controllers.empty();
    bool v1_cpu = false;
    for (std::size_t from = 0; !v2 && from <= controllers.size();) {
      const std::size_t to = std::min(controllers.find(',', from), controllers.size());
      v1_cpu = v1_cpu || controllers.substr(from, to - from) == "cpu";
      from = to + 1;
    }
    if (!v2 && !v1_cpu) continue;
    // The v1 hierarchy's folder is named for its controllers ("cpu,cpuacct").
    const std::string base = v2 ? cgroup_root : cgroup_root + "/" + std::string(controllers);
    for (const std::string& folder : *folders) {
      limit = tighter(limit, v2 ? v2_quota_in(base + folder) : v1_quota_in(base + folder));
    }
  }
#else
  static_cast<void>(proc_self_cgroup);
  static_cast<void>(cgroup_root);
#endif
  return limit;
}

unsigned usable_cpu_count() {
  std::optional<unsigned> count;
#ifdef __linux__
  count = affinity_count();
#endif
  if (!count && std::thread::hardware_concurrency() > 0) count = std::thread::hardware_concurrency();
#ifdef __linux__
  if (const std::optional<std::string> groups = small_file_text("/proc/self/cgroup", CGROUP_LIST_LIMIT)) {
    count = tighter(count, cgroup_cpu_limit(*groups, "/sys/fs/cgroup"));
  }
#endif
  return std::max(1u, count.value_or(1u));
}

}  // namespace lamina
