/*
 * Finds out whether the packages run more than one logical processor by moving the calling thread
 * to each allowed processor and testing the low bits of its initial APIC ID.
 * DetectLogicalProcessors drives the helpers: the capability test comes first, the per-package
 * count then gives the mask, and an ID with a masked bit set shows a running sibling. CPUID
 * answers for the processor the thread is on, so each ID read must follow its MoveTo.
 */
#include "core/cpu/logical.h"

#include <vector>

#include "platform/processor.h"
#include "platform/thread_placement.h"

namespace hostcaps::cpu {

namespace {
// "Genu", "ineI", "ntel" as CPUID leaf 0 returns them in EBX, EDX, ECX.
constexpr std::uint32_t kGenu = 0x756E6547u;
constexpr std::uint32_t kIneI = 0x49656E69u;
constexpr std::uint32_t kNtel = 0x6C65746Eu;
}  // namespace

int IsLogicalProcessorCapable() {
    platform::ProcessorServices& cpu = platform::Processor();
    const platform::CpuidRegisters vendor = cpu.Cpuid(0);
    const platform::CpuidRegisters leaf1 = cpu.Cpuid(1);
    // A signature of 0x000306C3 has 6 in bits 8 to 11 and 0 in bits 20 to 23, so it does not
    // qualify, whatever its feature bit 28 says.
    const bool familyQualifies = ((leaf1.eax >> 8) & 0xFu) == 0xFu || ((leaf1.eax >> 20) & 0xFu) != 0;
    const bool intel = vendor.ebx == kGenu && vendor.edx == kIneI && vendor.ecx == kNtel;
    if (!familyQualifies || !intel) return 0;
    // The result is the bit in place, 0x10000000 and not 1, so compare it with zero.
    return static_cast<int>(leaf1.edx & (1u << 28));
}

std::uint8_t GetLogicalProcessorsPerPackage() {
    if (!IsLogicalProcessorCapable()) return 1;
    return static_cast<std::uint8_t>(platform::Processor().Cpuid(1).ebx >> 16);
}

std::uint8_t GetInitialApicId() {
    if (!IsLogicalProcessorCapable()) return 0xFF;
    return static_cast<std::uint8_t>(platform::Processor().Cpuid(1).ebx >> 24);
}

std::uint8_t LogicalIdMask(std::uint8_t perPackage) {
    // The doubling count would wrap to 0 past 128 and never reach a larger
    // count: those use all eight bits.
    if (perPackage > 128) return 0xFF;
    unsigned n = 1;
    std::uint8_t m = 0xFF;
    // For a count of 6, n goes 1, 2, 4, 8 while m is shifted three times to 0xF8, and the result
    // is 0x07. A count of 1 gives 0.
    while (n < perPackage) {
        n *= 2;
        m = static_cast<std::uint8_t>(m << 1);
    }
    return static_cast<std::uint8_t>(~m);
}

LogicalProcessorStatus DetectLogicalProcessors(std::int32_t* logicalPerPackage, std::int32_t* processorCount) {
    std::int32_t perPackage = 0;
    std::int32_t count = 0;
    platform::ThreadPlacement& placement = platform::Placement();
    count = static_cast<std::int32_t>(placement.ProcessorCount());

    LogicalProcessorStatus status = NotCapable;
    if (!IsLogicalProcessorCapable()) {
        perPackage = 1;
    } else if ((perPackage = GetLogicalProcessorsPerPackage()) != 0) {
        const std::uint8_t mask = LogicalIdMask(static_cast<std::uint8_t>(perPackage));
        std::vector<std::int32_t> cpus;
        bool everyOnline = false;
        if (!placement.Allowed(&cpus, &everyOnline) || !everyOnline) {
            count = -1;
            status = CannotDetect;
        } else {
            bool found = false;
            for (const std::int32_t cpu : cpus) {
                if (!placement.MoveTo(cpu)) continue;
                if (GetInitialApicId() & mask) found = true;
            }
            placement.Restore();
            // Here the mask was 0, so found cannot have been set.
            if (perPackage == 1) {
                status = Disabled;
            } else if (found) {
                count /= perPackage;
                status = Enabled;
            } else {
                status = CapableNotEnabled;
            }
        }
    }
    if (logicalPerPackage) *logicalPerPackage = perPackage;
    if (processorCount) *processorCount = count;
    return status;
}

}  // namespace hostcaps::cpu
