// Microsoft's compiler: the instructions through its intrinsics (it has no
// inline assembly for x64).
#pragma once

#include <intrin.h>
#include <stdint.h>

namespace hostcaps::platform::x86 {

inline constexpr bool kAvailable = true;

inline int CpuidFlagToggles() {
    const unsigned __int64 idFlag = 1ull << 21;
    const unsigned __int64 before = __readeflags();
    __writeeflags(before ^ idFlag);
    const unsigned __int64 after = __readeflags();
    __writeeflags(before);
    return ((before ^ after) & idFlag) != 0 ? 1 : 0;
}

inline Registers CpuidSubleaf(uint32_t leaf, uint32_t subleaf) {
    int words[4] = {};
    __cpuidex(words, static_cast<int>(leaf), static_cast<int>(subleaf));
    return Registers{static_cast<uint32_t>(words[0]), static_cast<uint32_t>(words[1]), static_cast<uint32_t>(words[2]),
                     static_cast<uint32_t>(words[3])};
}

inline Registers Cpuid(uint32_t leaf) { return CpuidSubleaf(leaf, 0); }

inline uint64_t ReadXcr0() { return _xgetbv(0); }

inline uint64_t ReadTimeStampCounter() { return __rdtsc(); }

inline void BitScanLoop(uint16_t iterations) {
    // The intrinsic compiles to one BSF; the volatile count keeps the loop.
    volatile uint16_t count = iterations;
    unsigned long index = 0;
    while (count != 0) {
        _BitScanForward(&index, 0x80000000u);
        count = static_cast<uint16_t>(count - 1);
    }
    (void)index;
}

inline void SaveFloatingPointState(void* area) { _fxsave(area); }

}  // namespace hostcaps::platform::x86
