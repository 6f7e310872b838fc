// The Python-callable entries of the module, in method-table order.
#pragma once

#include "binding/python_api.h"
#include "core/records.h"

#define HOSTCAPS_ENTRY(name) PyObject* name(PyObject* self, PyObject* args)

namespace hostcaps::binding {

#define HOSTCAPS_FIELD_ENTRIES(Record, field, ...) \
    HOSTCAPS_ENTRY(Record##_##field##_set);        \
    HOSTCAPS_ENTRY(Record##_##field##_get);

#define HOSTCAPS_RECORD_ENTRIES(Record) \
    HOSTCAPS_ENTRY(new_##Record);       \
    HOSTCAPS_ENTRY(delete_##Record);    \
    HOSTCAPS_ENTRY(Record##_swigregister);

HOSTCAPS_RENDERCAP_FIELDS(HOSTCAPS_FIELD_ENTRIES)
HOSTCAPS_RECORD_ENTRIES(RenderCap)
HOSTCAPS_ENTRY(GetRenderCap);
HOSTCAPS_ENTRY(displays);
HOSTCAPS_POWERSTATE_FIELDS(HOSTCAPS_FIELD_ENTRIES)
HOSTCAPS_RECORD_ENTRIES(PowerState)
HOSTCAPS_ENTRY(GetPowerState);
HOSTCAPS_CPUSTATE_FIELDS(HOSTCAPS_FIELD_ENTRIES)
HOSTCAPS_RECORD_ENTRIES(CPUState)
HOSTCAPS_ENTRY(GetCPUState);
HOSTCAPS_ENTRY(new_CPUUsage);
HOSTCAPS_ENTRY(delete_CPUUsage);
HOSTCAPS_ENTRY(CPUUsage_GetCPUUsage);
HOSTCAPS_ENTRY(CPUUsage_swigregister);

// Marks the process-wide snapshot records as live for their types.
void RegisterProcessWideRecords();

}  // namespace hostcaps::binding
