/*
 * Fills a copy of the previous record in stages: flags and signature are cleared and read again
 * from CPUID, the name is chosen and cleaned, and the full identification then adds the clock and
 * the logical-processor counts.
 */
#include "core/cpu/identify.h"

#include "core/cpu/clock.h"
#include "core/cpu/logical.h"
#include "core/cpu/naming.h"

namespace hostcaps::cpu {

ProcessorInfo IdentifyProcessorName(const ProcessorInfo& previous) {
    if (!IsCpuidAvailable()) return previous;
    ProcessorInfo p = previous;
    p.hasExt3DNow = 0;
    p.has3DNow = 0;
    p.hasSSE2 = 0;
    p.hasSSE = 0;
    p.hasMMX = 0;
    p.stepping = 0;
    p.model = 0;
    p.family = 0;
    p.type = 0;
    p.identified = 0;
    ReadVendor(p);
    const std::uint32_t edx = ReadFeaturesEdx();
    p.hasMMX = (edx >> 23) & 1u;
    p.hasSSE = (edx >> 25) & 1u;
    p.hasSSE2 = (edx >> 26) & 1u;
    ChooseProcessorName(p);
    CleanProcessorName(p);
    return p;
}

ProcessorInfo IdentifyProcessor(const ProcessorInfo& previous) {
    if (!IsCpuidAvailable()) return previous;
    ProcessorInfo p = IdentifyProcessorName(previous);
    const std::uint32_t mhz = MeasureClockSpeed().rawMHz;
    // The field is signed, so a reading of 0x80000000 or more is held at 0x7FFFFFFF instead of
    // turning negative.
    p.clockMHz = mhz > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<std::int32_t>(mhz);
    p.logicalStatus = DetectLogicalProcessors(&p.logicalPerPackage, &p.processorCount);
    p.identified = 1;
    return p;
}

}  // namespace hostcaps::cpu
