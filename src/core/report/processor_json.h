// The processor facts in the report's JSON, as the package writes them: the
// Processor's members beside the seed record's (its name is the record's),
// and the UsableCpus object.
#pragma once

#include <string>

#include "core/cpu/cpuid_dump.h"
#include "core/cpu/processor.h"

namespace hostcaps::report {

// "vendor": ..., "family": ..., ... "caches": [...] (no braces, no name).
std::string ProcessorFactsMembers(const cpu::Processor& processor);

// The object processor() gives: {"vendor": ..., "name": ..., ...}.
std::string ProcessorJson(const cpu::Processor& processor);

// The replay tool's line for a dump: the identification's fields as its
// naming steps see the dump's first processor, then "processor": the object
// above, made from the whole dump.
std::string ReplayJson(const cpu::CpuidDump& dump);

// {"count": ..., ..., "limited_by": ...}
std::string UsableCpusJson(const cpu::UsableCpus& usable);

}  // namespace hostcaps::report
