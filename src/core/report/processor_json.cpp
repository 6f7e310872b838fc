/*
 * Splices the object built from the whole dump into the line that identifies its first processor,
 * by dropping that line's closing brace and adding one more member; an empty dump gives a bare {}.
 */
#include "core/report/processor_json.h"

#include "core/cpu/identify.h"
#include "core/cpu/recorded_facts.h"
#include "core/report/fields.h"
#include "core/report/report.h"

namespace hostcaps::report {

std::string ReplayJson(const cpu::CpuidDump& dump) {
    if (dump.empty()) return "{}";
    cpu::RecordedProcessor first(dump.front().leaves);
    std::string line;
    {
        platform::ScopedProcessor use(first);
        line = cpu::ProcessorInfoJson(cpu::IdentifyProcessorName());
    }
    line.pop_back();  // the closing brace
    return line + ", \"processor\": " + JsonText(FactOf(cpu::ProcessorFromDump(dump))) + "}";
}

}  // namespace hostcaps::report
