// The processor facts in the report's JSON, as the package writes them: the
// Processor's members beside the seed record's (its name is the record's),
// and the UsableCpus object.
#pragma once

#include <string>

#include "core/cpu/processor.h"

namespace hostcaps::report {

// "vendor": ..., "family": ..., ... "caches": [...] (no braces, no name).
std::string ProcessorFactsMembers(const cpu::Processor& processor);

// {"count": ..., ..., "limited_by": ...}
std::string UsableCpusJson(const cpu::UsableCpus& usable);

}  // namespace hostcaps::report
