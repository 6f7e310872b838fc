// The CPUID dump format, and the identification over what it parses (the
// replay tool's path): ParseCpuidDump on any text; a dump it accepts formats
// and parses back to the same leaves, and names a processor without fault.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/cpu/cpuid_dump.h"
#include "core/cpu/identify.h"
#include "core/cpu/processor_info.h"
#include "platform/processor.h"

using namespace hostcaps;

namespace {

bool Same(const cpu::CpuidDump& a, const cpu::CpuidDump& b) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i->first != j->first) return false;
        const platform::CpuidRegisters& x = i->second;
        const platform::CpuidRegisters& y = j->second;
        if (x.eax != y.eax || x.ebx != y.ebx || x.ecx != y.ecx || x.edx != y.edx) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    cpu::CpuidDump dump;
    std::string error;
    if (!cpu::ParseCpuidDump(text, &dump, &error)) {
        if (error.rfind("line ", 0) != 0) std::abort();  // the error names the line
        return 0;
    }
    cpu::CpuidDump again;
    if (!cpu::ParseCpuidDump(cpu::FormatCpuidDump(dump), &again, &error) || !Same(dump, again)) std::abort();

    cpu::RecordedProcessor recorded(std::move(dump));
    platform::ScopedProcessor use(recorded);
    const std::string json = cpu::ProcessorInfoJson(cpu::IdentifyProcessorName());
    if (json.empty() || json.front() != '{') std::abort();
    return 0;
}
