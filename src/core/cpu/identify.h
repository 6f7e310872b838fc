// The identification procedure: Parts of processor identification run in a
// fixed order, their results kept in ProcessorInfo.
#pragma once

#include <cstdint>

namespace hostcaps::cpu {

// Vendor, standard flags, name and its clean-up (steps 1 to 6): what a
// recorded CPUID dump can answer. -1 without CPUID (nothing changed), else 0.
// Leaves `identified` at 0.
std::int32_t IdentifyProcessorName();

// The whole identification: name, clock, logical processors, and
// `identified` set to 1 as the last act. -1 without CPUID, else 0.
std::int32_t IdentifyProcessor();

}  // namespace hostcaps::cpu
