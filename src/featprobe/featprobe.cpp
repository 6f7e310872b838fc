// The feature-probe library: reads the processor's feature flags with CPUID
// and, for DAZ, the MXCSR mask saved by FXSAVE. A shared library of its own,
// loaded beside the extension module and freed after each probe; it links no
// C++ runtime (no exceptions, no RTTI, nothing beyond libc), so that loading
// it costs as little as possible.
#include "featprobe/featprobe.h"

#include <cstdint>
#include <cstring>

#include "platform/x86/instructions.h"

#if defined(_WIN32)
#define FEATPROBE_EXPORT extern "C" __declspec(dllexport)
#else
#define FEATPROBE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

namespace x86 = hostcaps::platform::x86;
using Registers = x86::Registers;

std::uint32_t Bit(std::uint32_t word, int bit) { return (word >> bit) & 1u; }

// MXCSR_MASK of an FXSAVE image (bytes 28..31); 0 means the processor did not
// store one, and the default mask 0xFFBF applies.
std::uint32_t MxcsrMask(void* area) {
    std::uint8_t* bytes = static_cast<std::uint8_t*>(area);
    std::memset(bytes, 0, 512);
    x86::SaveFloatingPointState(bytes);
    std::uint32_t mask = 0;
    std::memcpy(&mask, bytes + 28, sizeof mask);
    return mask == 0 ? 0xFFBFu : mask;
}

bool Aligned16(const void* p) { return (reinterpret_cast<std::uintptr_t>(p) & 15u) == 0; }

}  // namespace

FEATPROBE_EXPORT int FeatProbe_Init(int version, FeatProbeInfo* info) {
    (void)version;
    if (!info) return 0;
    info->words[kFeatProbeSuccess] = 0;
    if (!x86::CpuidFlagToggles()) return 0;

    const Registers leaf0 = x86::Cpuid(0);
    const Registers leaf1 = leaf0.eax >= 1 ? x86::Cpuid(1) : Registers{};
    const std::uint32_t maxExtended = x86::Cpuid(0x80000000u).eax;
    const Registers ext1 =
        maxExtended >= 0x80000001u && maxExtended <= 0x8000FFFFu ? x86::Cpuid(0x80000001u) : Registers{};

    char vendor[13] = {};
    std::memcpy(vendor + 0, &leaf0.ebx, 4);
    std::memcpy(vendor + 4, &leaf0.edx, 4);
    std::memcpy(vendor + 8, &leaf0.ecx, 4);
    if (info->buffer16) std::memcpy(info->buffer16, vendor, sizeof vendor);
    const bool intel = std::strcmp(vendor, "GenuineIntel") == 0;

    const std::uint32_t sse = Bit(leaf1.edx, 25);
    info->words[kFeatProbeMMX] = Bit(leaf1.edx, 23);
    info->words[kFeatProbeSSE] = sse;
    info->words[kFeatProbeSSE2] = Bit(leaf1.edx, 26);
    info->words[kFeatProbePNI] = Bit(leaf1.ecx, 0);
    // SSE brings Intel's processors the MMX extensions that others announce
    // in the extended leaf.
    info->words[kFeatProbeSSEMMXExt] = Bit(ext1.edx, 22) | (intel ? sse : 0u);
    info->words[kFeatProbe3DNow] = Bit(ext1.edx, 31);
    info->words[kFeatProbeExt3DNow] = Bit(ext1.edx, 30);
    info->words[kFeatProbeHT] = Bit(leaf1.edx, 28);
    // FXSAVE needs FXSR (leaf 1 EDX 24) and a 16-byte aligned 512-byte area.
    std::uint32_t daz = 0;
    if (Bit(leaf1.edx, 24) && info->buffer512 && Aligned16(info->buffer512)) daz = Bit(MxcsrMask(info->buffer512), 6);
    info->words[kFeatProbeDAZ] = daz;
    info->words[kFeatProbeRDTSC] = Bit(leaf1.edx, 4);
    info->words[kFeatProbeCMOV] = Bit(leaf1.edx, 15);
    info->words[kFeatProbeSuccess] = 1;
    return 1;
}
