// vexa::AvailableProcessors: how many processors this process may use, the
// default thread count.
//
// Count() is the smallest of: the logical processors the system reports; on
// Linux, the processors of this process's affinity mask (taskset, numactl,
// container CPU sets) and its cgroup CPU quota (v2 "cpu.max", v1
// "cpu.cfs_quota_us" over "cpu.cfs_period_us", rounded to the nearest whole
// processor); and the allocations of batch schedulers and OpenMP limits in
// the environment: SLURM_CPUS_PER_TASK (Slurm), NSLOTS (Grid Engine),
// PBS_NUM_PPN (PBS/Torque), OMP_THREAD_LIMIT. A variable that is not a
// positive whole number is ignored, as is anything that cannot be read. The
// count is at least 1 and at most 256; it is computed afresh at each call.

#pragma once

#include <string>

namespace vexa
{

class AvailableProcessors
{
public:
  static int Count();

  // The positive whole number a variable's text holds, at most 256; 0 for
  // none (null, empty, other characters after the number, zero, negative).
  static int FromText( const char* text );

  // The processors a CPU quota allows, from the text "quota period" (the
  // line of cgroup v2's cpu.max, or v1's two values): quota / period rounded
  // to the nearest whole number, at least 1; 0 when there is no limit
  // ("max", a quota that is not positive) or the text is not two numbers.
  static int FromQuota( const std::string& text );

private:
  // Linux: processors of the affinity mask and of the cgroup quota; 0 where
  // there is no limit or it cannot be read.
  static int AffinityCount();
  static int CgroupQuotaCount();
};

} // namespace vexa
