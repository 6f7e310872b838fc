// Pointer objects, the type table and the conversion of record arguments.
#pragma once

#include <string_view>

#include "binding/live_records.h"
#include "binding/python_api.h"
#include "binding/record_arena.h"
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

// The memory the records of each type come from: a freed record's address
// is not given to a record made soon after (record_arena.h).
RecordArena& CPUUsageArena();
RecordArena& CPUStateArena();
RecordArena& PowerStateArena();
RecordArena& RenderCapArena();

// The state of one module object. Each import makes a module object; the
// shadow classes registered through a module object's swigregister entries
// are held in its state (visible to the garbage collector, which may have to
// break the cycle class -> package -> module -> class).
struct ModuleState {
    int serves;               // 1 from a successful exec until the module object is freed
    PyObject* shadowClasses;  // list of the classes registered through it that are in use, or null
};

// Sets the shadow class of a type, held by the module object's state. 0, or
// -1 with an exception set.
int RegisterShadowClass(PyObject* module, TypeDescriptor* type, PyObject* shadowClass);
// The garbage collector's visit of the classes a state holds.
int VisitShadowClasses(ModuleState* state, visitproc visit, void* arg);
// Drops the classes a state holds; a type whose class no other serving
// module object holds has no shadow class any more (its pointer objects are
// plain strings).
void ForgetShadowClasses(ModuleState* state);
// The module objects that serve, as module.cpp enters and removes them.
void StartServing(ModuleState* state);
void StopServing(ModuleState* state);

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
