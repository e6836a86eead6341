// How many processors this process may use: what "one thread per core"
// means for the defaults of lamina, lamina-batch and the Python module.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lamina {

// The processors the calling thread may run on, at least 1: on Linux those
// of its affinity mask (taskset, a container's cpuset), further limited by
// the CPU quota of its control group (a container's --cpus) rounded up to
// whole processors; on Windows those of the process's affinity mask; else,
// or when the system tells none, every processor of the machine.
unsigned usable_cpu_count();

#ifndef _WIN32
// A control group's CPU quota in whole processors, rounded up, from the
// texts of its files: cgroup v2's cpu.max ("QUOTA PERIOD", or "max PERIOD"
// for none), cgroup v1's cpu.cfs_quota_us and cpu.cfs_period_us (a quota of
// -1 for none). Nothing for no quota, and for any text not of that form.
std::optional<unsigned> cpu_max_limit(std::string_view cpu_max);
std::optional<unsigned> cfs_quota_limit(std::string_view cfs_quota_us, std::string_view cfs_period_us);

// The tightest CPU quota of the control groups that /proc/self/cgroup's text
// names and of the groups above them, their files read under `cgroup_root`
// (/sys/fs/cgroup): a v2 group's cpu.max in ROOT/PATH, a v1 group's in
// ROOT/CONTROLLERS/PATH. Nothing when none has a quota that can be read.
std::optional<unsigned> cgroup_cpu_limit(std::string_view proc_self_cgroup, const std::string& cgroup_root);
#endif

}  // namespace lamina
