// The Processor record of a recorded CPUID dump, as the replay tool gives it:
// features as if the operating system had enabled every register state the
// dump's leaf 0xD subleaf 0 lists (and the tile data permitted), the
// topology and core types from the processors the dump holds and their
// leaves 0xB/0x1F/0x8000001E/0x1A, the caches from each one's cache leaves
// with the instances counted over those processors.
#pragma once

#include "core/cpu/cpuid_dump.h"
#include "core/cpu/processor.h"
#include "core/cpu/processor_facts.h"

namespace hostcaps::cpu {

// The inputs of BuildProcessor read from the dump (identification from its
// first processor).
ProcessorInputs InputsFromDump(const CpuidDump& dump);

Processor ProcessorFromDump(const CpuidDump& dump);

}  // namespace hostcaps::cpu
