// Pointer objects, the type table and the conversion of record arguments.
#pragma once

#include "binding/live_records.h"
#include "binding/python_api.h"
#include "binding/type_registry.h"

namespace hostcaps::binding {

// The six pointer types in registration order, as the entries use them.
struct Types {
    TypeDescriptor* CPUUsage;
    TypeDescriptor* CPUState;
    TypeDescriptor* Char;
    TypeDescriptor* PowerState;
    TypeDescriptor* WCHAR;
    TypeDescriptor* RenderCap;
};

TypeRegistry& PointerTypeRegistry();
const Types& PointerTypes();

// Registers the six types the first time it is called in the process; later
// calls register nothing.
void InitTypes();

// Live records per type (WCHAR and char are not tracked).
LiveRecords& CPUUsageRecords();
LiveRecords& CPUStateRecords();
LiveRecords& PowerStateRecords();
LiveRecords& RenderCapRecords();

// None for a null address; else the pointer string, or an instance of the
// type's shadow class made from it (with "thisown" set to 1 when owned).
PyObject* NewPointerObject(void* address, TypeDescriptor* type, bool owned);

// Converts a pointer object (a str, or an object whose "this" is one) to an
// address of the type: 0 on success (null for None and "NULL"), -1 with
// TypeError set. No check that the address is a live record.
int ConvertPointer(PyObject* object, void** address, TypeDescriptor* type);

enum class RecordUse { Access, Delete };

// ConvertPointer, then refuses with TypeError any non-null address that is
// not a live record of the type (for Delete: not one allocated by the
// module; the process-wide record cannot be deleted).
int ConvertRecord(PyObject* object, void** address, TypeDescriptor* type, LiveRecords& live, RecordUse use);

}  // namespace hostcaps::binding
