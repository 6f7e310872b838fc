// A processor other than x86: there is no CPUID, no time-stamp counter, no
// bit-scan loop and no FXSAVE. Each call gives the stated stand-in result;
// the identification then reports "no CPUID" (an empty name, clock 0, all
// flags 0), as it does on an x86 processor without the instruction.
#pragma once

#include <stdint.h>

#if defined(_MSC_VER)
#pragma message("hostcaps: not an x86 target; CPUID reads as absent and the time-stamp counter as 0")
#else
#warning "hostcaps: not an x86 target; CPUID reads as absent and the time-stamp counter as 0"
#endif

namespace hostcaps::platform::x86 {

inline constexpr bool kAvailable = false;

inline int CpuidFlagToggles() { return 0; }
inline Registers Cpuid(uint32_t) { return Registers{}; }
inline Registers CpuidSubleaf(uint32_t, uint32_t) { return Registers{}; }
inline uint64_t ReadXcr0() { return 0; }
inline uint64_t ReadTimeStampCounter() { return 0; }
inline void BitScanLoop(uint16_t) {}
inline void SaveFloatingPointState(void*) {}

}  // namespace hostcaps::platform::x86
