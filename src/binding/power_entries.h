// The entries of the power facts (hostcaps.power()).
#pragma once

#include "binding/entries.h"

namespace hostcaps::binding {

// GetPowerFacts() -> (on_mains, batteries, saver, profile, profiles,
// throttled), each battery a tuple of its fields in table order
// (core/power/power_facts.h); None for what is unknown.
HOSTCAPS_ENTRY(GetPowerFacts);

// The method-table rows of these entries, for the module's table.
#define HOSTCAPS_POWER_METHODS(Method) Method(GetPowerFacts)
constexpr int kPowerMethodCount = 1;

}  // namespace hostcaps::binding
