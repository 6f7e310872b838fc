// Pressure (PSI) files and /proc/stat's cpu lines: PressureAvg10 and
// ParseProcStat on any bytes, in a buffer of exactly their size. A pressure
// is a percentage; processor numbers are in range.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/cpu_list.h"
#include "platform/memory_text.h"

using namespace hostcaps::platform;
using namespace hostcaps::platform::memory_text;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<char[]> bytes(new char[size]);
    if (size) std::memcpy(bytes.get(), data, size);
    const std::string_view text(bytes.get(), size);
    for (const char* kind : {"some", "full"}) {
        const std::optional<double> p = PressureAvg10(text, kind);
        if (p && !(std::isfinite(*p) && *p >= 0 && *p <= 100)) std::abort();
    }
    CpuTimes total;
    std::vector<CpuTimes> perCpu;
    if (ParseProcStat(text, &total, &perCpu)) {
        if (total.cpu != -1) std::abort();
        for (const CpuTimes& c : perCpu)
            if (c.cpu < 0 || c.cpu > kMaxCpuNumber) std::abort();
    }
    return 0;
}
