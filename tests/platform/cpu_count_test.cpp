// The processors a process may use: its affinity mask and its control
// group's CPU quota, read from whatever text the files hold.
#include "platform/cpu_count.h"

#include <gtest/gtest.h>

#ifdef __linux__
#include <sched.h>
#include <sys/stat.h>
#endif
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

#include <algorithm>
#include <climits>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace lamina {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32
TEST(CpuQuota, CpuMaxTexts) {
  const struct {
    std::string text;
    std::optional<unsigned> processors;
  } cases[] = {
      {"max 100000\n", std::nullopt},
      {"max 100000", std::nullopt},
      {"150000 100000\n", 2u},
      {"50000 100000", 1u},
      {"100000 100000\n", 1u},
      {"200000 100000", 2u},
      {"200001 100000", 3u},
      {"1000 1000000", 1u},
      {"999999999999999999 1", UINT_MAX},  // no processor count holds it: no limit in effect
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"garbage", std::nullopt},
      {"100000", std::nullopt},
      {"100000 100000 100000", std::nullopt},
      {"-1 100000", std::nullopt},
      {"+50000 100000", std::nullopt},
      {"0 100000", std::nullopt},
      {"100000 0", std::nullopt},
      {"100000 max", std::nullopt},
      {"1e5 100000", std::nullopt},
      {"0x186a0 100000", std::nullopt},
      {"1000000000000000000000 100000", std::nullopt},  // more digits than any quota
      {std::string("150000\0 100000", 14), std::nullopt},
      {"\xff\xfe 100000", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cpu_max_limit(c.text), c.processors) << '"' << c.text << '"';
}

TEST(CpuQuota, CfsTexts) {
  const struct {
    std::string quota, period;
    std::optional<unsigned> processors;
  } cases[] = {
      {"-1\n", "100000\n", std::nullopt},
      {"150000\n", "100000\n", 2u},
      {"50000", "100000", 1u},
      {"300000", "100000", 3u},
      {"abc", "100000", std::nullopt},
      {"100000", "0", std::nullopt},
      {"", "", std::nullopt},
      {"100000 1", "100000", std::nullopt},
      {"100000", "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cfs_quota_limit(c.quota, c.period), c.processors)
        << '"' << c.quota << "\" \"" << c.period << '"';
  }
}
#endif

#ifdef __linux__
// A control-group tree in a scratch folder: the quotas of the group that
// /proc/self/cgroup names and of those above it, v2 and v1, and lines and
// files that name nothing usable.
TEST(CpuQuota, ControlGroupTree) {
  test::scratch_dir dir;
  const std::string root = dir / "cgroup";
  const auto put = [&](const std::string& name, const std::string& text) {
    fs::create_directories(fs::path(root + name).parent_path());
    test::write_text(root + name, text);
  };
  put("/a/b/cpu.max", "max 100000\n");
  put("/a/cpu.max", "300000 100000\n");
  put("/tight/cpu.max", "150000 100000\n");
  put("/cpu.max", "400000 100000\n");  // a quota at the root, checked as the groups above
  put("/cpu,cpuacct/docker/x/cpu.cfs_quota_us", "200000\n");
  put("/cpu,cpuacct/docker/x/cpu.cfs_period_us", "100000\n");
  put("/cpu,cpuacct/docker/cpu.cfs_quota_us", "-1\n");
  put("/cpu,cpuacct/docker/cpu.cfs_period_us", "100000\n");
  put("/long/cpu.max", std::string(300, ' ') + "100000 100000\n");
  fs::create_directories(root + "/pipe");
  ASSERT_EQ(::mkfifo((root + "/pipe/cpu.max").c_str(), 0600), 0);
  // What a line with ".." or a controller with '/' would read outside the tree.
  test::write_text(dir / "cpu.max", "100000 100000\n");
  fs::create_directories(root + "/cpu,x");
  test::write_text(dir / "cpu.cfs_quota_us", "100000\n");
  test::write_text(dir / "cpu.cfs_period_us", "100000\n");

  const struct {
    std::string lines;
    std::optional<unsigned> processors;
  } cases[] = {
      {"0::/a/b\n", 3u},  // none of its own: its parent's
      {"0::/tight\n", 2u},
      {"0::/\n", 4u},
      {"0::/none\n", 4u},
      {"4:cpu,cpuacct:/docker/x\n3:memory:/docker/x\n", 2u},
      {"4:cpu,cpuacct:/docker\n", std::nullopt},
      {"3:memory:/docker/x\n", std::nullopt},
      {"4:cpu,cpuacct:/docker/x\n0::/a/b\n", 2u},  // the tightest of both hierarchies
      {"0::/pipe\n", 4u},                          // not waited for: no regular file
      {"0::/long\n", 4u},                          // longer than any cpu.max
      {"0::/..\n", std::nullopt},
      {"0::/a/../..\n", std::nullopt},
      {"4:cpu,x/../..:/\n", std::nullopt},
      {"0::relative\n", std::nullopt},
      {"0::/a//b\n", std::nullopt},
      {"0::/a (deleted)\n", 4u},
      {"", std::nullopt},
      {"garbage\n\n::\n0:\n" + std::string(1, '\0') + "\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cgroup_cpu_limit(c.lines, root), c.processors) << c.lines;
}

// The calling thread's affinity mask, in a set large enough for any machine.
struct cpu_mask {
  static constexpr int PROCESSORS = 8192;
  cpu_mask() : set(CPU_ALLOC(PROCESSORS)), size(CPU_ALLOC_SIZE(PROCESSORS)) { CPU_ZERO_S(size, set); }
  ~cpu_mask() { CPU_FREE(set); }
  cpu_mask(const cpu_mask&) = delete;
  cpu_mask& operator=(const cpu_mask&) = delete;
  cpu_set_t* set;
  std::size_t size;
};

// What usable_cpu_count() says on a thread held to `processors` of the
// mask's processors (sched_setaffinity(0) sets the calling thread's mask,
// and the one it is called from keeps its own).
unsigned usable_on(const cpu_mask& mask, int processors) {
  unsigned count = 0;
  std::thread held([&] {
    cpu_mask chosen;
    for (int cpu = 0, taken = 0; cpu < cpu_mask::PROCESSORS && taken < processors; ++cpu) {
      if (!CPU_ISSET_S(cpu, mask.size, mask.set)) continue;
      CPU_SET_S(cpu, chosen.size, chosen.set);
      ++taken;
    }
    if (::sched_setaffinity(0, chosen.size, chosen.set) == 0) count = usable_cpu_count();
  });
  held.join();
  return count;
}

// Under affinity masks of 1, 2 and all the processors this process may
// use, the count is the mask's, or less only for a control group's quota,
// the same for each mask.
TEST(UsableCpuCount, IsTheAffinityMasksProcessors) {
  cpu_mask mask;
  ASSERT_EQ(::sched_getaffinity(0, mask.size, mask.set), 0);
  const int all = CPU_COUNT_S(mask.size, mask.set);
  const unsigned usable = usable_cpu_count();
  EXPECT_GE(usable, 1u);
  EXPECT_LE(usable, static_cast<unsigned>(all));
  EXPECT_EQ(usable_on(mask, all), usable);
  EXPECT_EQ(usable_on(mask, 1), 1u);
  if (all >= 2) {
    EXPECT_EQ(usable_on(mask, 2), std::min(2u, usable));
  }
}
#endif

#ifdef _WIN32
// Under an affinity mask of one processor the process may use one.
TEST(UsableCpuCount, IsTheAffinityMasksProcessors) {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  ASSERT_NE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system), 0);
  EXPECT_GE(usable_cpu_count(), 1u);
  const DWORD_PTR lowest = process & (~process + 1);
  ASSERT_NE(SetProcessAffinityMask(GetCurrentProcess(), lowest), 0);
  const unsigned one = usable_cpu_count();
  SetProcessAffinityMask(GetCurrentProcess(), process);
  EXPECT_EQ(one, 1u);
}
#endif

}  // namespace
}  // namespace lamina
