// The CPUID dump format, and the identification and processor facts over
// what it parses (the replay tool's path): ParseCpuidDump on any text; a
// dump it accepts formats and parses back to the same processors and leaves,
// names a processor and gives counts that hold together, without fault.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/cpu/cpuid_dump.h"
#include "core/cpu/recorded_facts.h"
#include "core/report/processor_json.h"
#include "platform/processor.h"

using namespace hostcaps;

namespace {

bool Same(const cpu::CpuidLeaves& a, const cpu::CpuidLeaves& b) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i->first != j->first) return false;
        const platform::CpuidRegisters& x = i->second;
        const platform::CpuidRegisters& y = j->second;
        if (x.eax != y.eax || x.ebx != y.ebx || x.ecx != y.ecx || x.edx != y.edx) return false;
    }
    return true;
}

bool Same(const cpu::CpuidDump& a, const cpu::CpuidDump& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].number != b[i].number || !Same(a[i].leaves, b[i].leaves)) return false;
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

    if (dump.empty()) std::abort();

    // The replay tool's facts: the topology and caches of every processor.
    const cpu::Processor facts = cpu::ProcessorFromDump(dump);
    if (facts.threads != static_cast<std::int32_t>(dump.size()) || facts.cores > facts.threads ||
        facts.packages > facts.cores || facts.packages < 1)
        std::abort();
    for (const cpu::Cache& c : facts.caches)
        if (c.instances < 1 || c.sharedBy < 1 || c.sharedBy > facts.threads || c.level < 1 || c.level > 4) std::abort();
    const std::string json = report::ReplayJson(dump);
    if (json.size() < 2 || json.front() != '{' || json.back() != '}') std::abort();
    return 0;
}
