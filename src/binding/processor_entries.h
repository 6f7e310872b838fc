// The processor facts' native functions, beside the seed's entries: each
// returns a dict of plain Python values made from the core's records, from
// which the package builds its Processor and UsableCpus dataclasses.
#pragma once

#include "binding/entries.h"

namespace hostcaps::binding {

// _processor_facts(request_amx: bool = False) -> dict
HOSTCAPS_ENTRY(_processor_facts);
// _usable_cpus_facts() -> dict
HOSTCAPS_ENTRY(_usable_cpus_facts);

}  // namespace hostcaps::binding
