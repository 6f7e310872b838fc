#include "core/cpu/identify.h"

#include "core/cpu/clock.h"
#include "core/cpu/logical.h"
#include "core/cpu/naming.h"
#include "core/cpu/processor_info.h"

namespace hostcaps::cpu {

std::int32_t IdentifyProcessorName() {
    if (!IsCpuidAvailable()) return -1;
    ProcessorInfo& p = Info();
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
    ReadVendor();
    const std::uint32_t edx = ReadFeaturesEdx();
    p.hasMMX = (edx >> 23) & 1u;
    p.hasSSE = (edx >> 25) & 1u;
    p.hasSSE2 = (edx >> 26) & 1u;
    ChooseProcessorName();
    CleanProcessorName();
    return 0;
}

std::int32_t IdentifyProcessor() {
    if (IdentifyProcessorName() != 0) return -1;
    ProcessorInfo& p = Info();
    const std::uint32_t mhz = MeasureClockSpeed().rawMHz;
    p.clockMHz = mhz > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<std::int32_t>(mhz);
    p.logicalStatus = DetectLogicalProcessors(&p.logicalPerPackage, &p.processorCount);
    p.identified = 1;
    return 0;
}

}  // namespace hostcaps::cpu
