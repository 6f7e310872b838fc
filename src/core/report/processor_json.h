// The replay tool's line for a CPUID dump.
#pragma once

#include <string>

#include "core/cpu/cpuid_dump.h"

namespace hostcaps::report {

// The identification's fields as its naming steps see the dump's first
// processor, then "processor": the object processor() gives, made from the
// whole dump.
std::string ReplayJson(const cpu::CpuidDump& dump);

}  // namespace hostcaps::report
