// Logical-processor detection: whether the packages carry more than one
// logical processor each and whether those are running, found by visiting
// every processor of the process and reading its initial APIC ID.
#pragma once

#include <cstdint>

namespace hostcaps::cpu {

enum LogicalProcessorStatus : std::int32_t {
    NotCapable = 0,
    Enabled = 1,
    Disabled = 2,
    CapableNotEnabled = 3,
    CannotDetect = 4,
};

int IsLogicalProcessorCapable();
std::uint8_t GetLogicalProcessorsPerPackage();
std::uint8_t GetInitialApicId();

// The low bits of an initial APIC ID that number the logical processor
// inside its package, for a per-package count.
std::uint8_t LogicalIdMask(std::uint8_t perPackage);

// Both outputs are set on every path; the process's affinity is as it was
// when this returns.
LogicalProcessorStatus DetectLogicalProcessors(std::int32_t* logicalPerPackage, std::int32_t* processorCount);

}  // namespace hostcaps::cpu
