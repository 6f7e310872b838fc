// The Processor record: made from the identification, the feature leaves and
// the enabled register states, and the topology and cache instances that the
// system's sources give (or that CPUID gives for recorded processors); and
// the UsableCpus record from the limits the system reports.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/cpu/arm64/identity.h"
#include "core/cpu/cpu_features.h"
#include "core/cpu/processor.h"
#include "core/cpu/processor_info.h"
#include "platform/cpu_sources.h"

namespace hostcaps::cpu {

struct ProcessorInputs {
    ProcessorInfo identification = ProcessorInfoAtLoad();  // the naming steps' result
    bool cpuid = false;
    FeatureLeaves leaves;
    EnabledState state;
    std::vector<platform::LogicalCpu> topology;  // online processors
    std::vector<platform::CacheInstance> caches;
    std::optional<std::vector<std::string>> systemFlags;  // the system's verdict, where it keeps one
    std::optional<arm64::Identity> arm64;                 // an ARM64 processor's identification
};

// Combines and checks: processors listed twice count once; cache instances
// of processors not in the topology, or with a level outside 1..4 or no
// size, are left out.
Processor BuildProcessor(const ProcessorInputs& inputs);

// This machine, read now. With requestTileData, asks the system for the AMX
// tile data permission first.
Processor ReadProcessor(bool requestTileData);

// The least of the limits (the quota rounded up), at least 1, and which one
// it is; the cpuset counts only CPUs online.
UsableCpus CombineCpuLimits(const platform::CpuLimits& limits);

// This process, read now.
UsableCpus ReadUsableCpus();

}  // namespace hostcaps::cpu
