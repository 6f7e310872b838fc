// The Python-callable entries of the record table's records (core/records.h):
// per Snapshot record its field accessors, new_, delete_, swigregister and
// Get<Record>; per Object record new_, delete_, its methods and swigregister.
#pragma once

#include "binding/python_api.h"
#include "core/records.h"

#define HOSTCAPS_ENTRY(name) PyObject* name(PyObject* self, PyObject* args)

namespace hostcaps::binding {

#define HOSTCAPS_FIELD_ENTRIES(Record, field, ...) \
    HOSTCAPS_ENTRY(Record##_##field##_set);        \
    HOSTCAPS_ENTRY(Record##_##field##_get);
#define HOSTCAPS_OBJECT_METHOD_ENTRY(Record, method) HOSTCAPS_ENTRY(Record##_##method);

#define HOSTCAPS_RECORD_ENTRIES(Record, Kind, Members)                     \
    HOSTCAPS_FOR_KIND(Snapshot, Kind, Members, HOSTCAPS_FIELD_ENTRIES)     \
    HOSTCAPS_IF(Snapshot, Kind, HOSTCAPS_ENTRY(Get##Record);)              \
    HOSTCAPS_FOR_KIND(Object, Kind, Members, HOSTCAPS_OBJECT_METHOD_ENTRY) \
    HOSTCAPS_ENTRY(new_##Record);                                          \
    HOSTCAPS_ENTRY(delete_##Record);                                       \
    HOSTCAPS_ENTRY(Record##_swigregister);

HOSTCAPS_RECORDS(HOSTCAPS_RECORD_ENTRIES)

#undef HOSTCAPS_RECORD_ENTRIES
#undef HOSTCAPS_OBJECT_METHOD_ENTRY
#undef HOSTCAPS_FIELD_ENTRIES

// Marks the process-wide snapshot records as live for their types.
void RegisterProcessWideRecords();

}  // namespace hostcaps::binding
