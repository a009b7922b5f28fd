// The processors that this process may run on, for sizing its worker threads.
#pragma once

namespace kestrand {

// The number of CPUs that this process may use: those of its affinity mask (on Windows, the
// process affinity mask), and no more than its control group's CPU quota allows, rounded up
// (Linux: cgroup v2 cpu.max, or v1 cpu.cfs_quota_us over cpu.cfs_period_us, of the process's
// own group and the groups above it). At least 1. Never throws.
unsigned UsableCpus() noexcept;

}  // namespace kestrand
