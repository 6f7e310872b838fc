// The records of GetLogicalProcessorInformationEx read into the processor
// fact sources' records: the topology from the RelationProcessorCore and
// RelationProcessorPackage records (with each core's EfficiencyClass), the
// cache instances from the RelationCache records. A buffer is trusted no
// further than its bytes: a record whose Size does not cover its relation's
// fixed part, or runs past the buffer, ends the walk; a core's group masks
// are read only as far as its Size holds them, whatever GroupCount says.
// Processor numbers run across the groups (bases: the first number of each
// group; a group without a base is left out).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/cpu_sources.h"

namespace hostcaps::platform::windows_info {

// Adds the processor numbers of a group's affinity mask.
void AddGroupMask(const std::vector<std::int32_t>& bases, std::uint16_t group, std::uint64_t mask,
                  std::vector<std::int32_t>* cpus);

// A job object's CPU rate control (its ControlFlags and CpuRate, in 1/100
// of a percent of the whole machine) as processors' worth of time: only a
// hard cap is a quota (a weight or a soft cap is none).
std::optional<double> JobCpuRateQuota(std::uint32_t controlFlags, std::uint32_t cpuRate, std::size_t online);

// False when the core records list no processor.
bool TopologyFromRecords(const std::vector<std::uint8_t>& cores, const std::vector<std::uint8_t>& packages,
                         const std::vector<std::int32_t>& bases, std::vector<LogicalCpu>* cpus);

// False when the buffer holds no cache record.
bool CachesFromRecords(const std::vector<std::uint8_t>& caches, const std::vector<std::int32_t>& bases,
                       std::vector<CacheInstance>* instances);

}  // namespace hostcaps::platform::windows_info
