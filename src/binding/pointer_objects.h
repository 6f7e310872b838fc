// Pointer objects: made of record addresses, and converted back to addresses
// of live records.
#pragma once

#include <string_view>

#include "binding/pointers/live_records.h"
#include "binding/pointers/type_registry.h"
#include "binding/python_api.h"

namespace hostcaps::binding {

// Drops the names the conversions keep ("this"), once no module object
// serves: the next interpreter makes its own.
void ForgetPointerObjectNames();

// None for a null address; else the pointer string, or an instance of the
// type's shadow class made from it (with "thisown" set to 1 when owned). A
// shadow class that fails with an error gives the plain string; null (with
// the exception set) only when the string cannot be made or the class raised
// an exception that is not an error (KeyboardInterrupt, SystemExit, ...).
PyObject* NewPointerObject(void* address, TypeDescriptor* type, bool owned);

// Converts a pointer object (a str, or an object whose "this" is one) to an
// address of the type: 0 on success (null for None, "NULL" and zero digits),
// -1 with TypeError set (or, while "this" is read, an exception that is not
// an error, which passes through). "this" is read once. No check that the
// address is a live record.
int ConvertPointer(PyObject* object, void** address, TypeDescriptor* type);

// True when text has the form of a pointer text of a registered type (the
// "_", a run of kPointerDigits characters, a registered type's name), valid
// digits or not.
bool IsPointerTextOfRegisteredType(std::string_view text);

enum class RecordUse { Access, Delete };

// ConvertPointer, then refuses with TypeError any non-null address that is
// not a live record of the type (for Delete: not one allocated by the
// module; the process-wide record cannot be deleted).
int ConvertRecord(PyObject* object, void** address, TypeDescriptor* type, LiveRecords& live, RecordUse use);

}  // namespace hostcaps::binding
