// The identification procedure: the steps of processor identification run in
// a fixed order, their results kept in ProcessorInfo.
#pragma once

#include <cstdint>

namespace hostcaps::cpu {

// The steps a recorded CPUID dump can answer: the CPUID test, the vendor,
// the standard and extended feature flags, the signature, the naming rules
// and the name's clean-up. -1 without CPUID (nothing changed), else 0.
// Leaves `identified` at 0.
std::int32_t IdentifyProcessorName();

// The whole identification: name, clock, logical processors, and
// `identified` set to 1 as the last act. -1 without CPUID, else 0.
std::int32_t IdentifyProcessor();

}  // namespace hostcaps::cpu
