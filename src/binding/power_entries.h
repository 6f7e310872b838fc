// The entries of the power facts (hostcaps.power()).
#pragma once

#include "binding/python_api.h"

namespace hostcaps::binding {

// GetPowerFacts() -> (on_mains, batteries, saver, profile, profiles,
// throttled), each battery a tuple of its fields in table order
// (core/power/power_facts.h); None for what is unknown.
PyObject* GetPowerFacts(PyObject* self, PyObject* args);

}  // namespace hostcaps::binding
