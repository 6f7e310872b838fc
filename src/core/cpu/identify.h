// The identification procedure: the steps of processor identification run in
// a fixed order over a ProcessorInfo value, and the new value returned.
#pragma once

#include "core/cpu/processor_info.h"

namespace hostcaps::cpu {

// The steps a recorded CPUID dump can answer: the CPUID test, the vendor,
// the standard and extended feature flags, the signature, the naming rules
// and the name's clean-up, starting from the record of the identification
// before (the fields these steps do not write keep their values). `identified`
// is 0 in the result. Without CPUID the record given, unchanged.
ProcessorInfo IdentifyProcessorName(const ProcessorInfo& previous = ProcessorInfoAtLoad());

// The whole identification: name, clock, logical processors, and
// `identified` 1 as the last act. Without CPUID the record given, unchanged.
ProcessorInfo IdentifyProcessor(const ProcessorInfo& previous = ProcessorInfoAtLoad());

}  // namespace hostcaps::cpu
