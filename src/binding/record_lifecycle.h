// The making and freeing of the records the module allocates, for every
// record type of the table.
#pragma once

#include <new>
#include <utility>

#include "binding/pointer_objects.h"
#include "binding/record_types.h"

namespace hostcaps::binding {

// Destroys a live allocated record and gives its memory back to the arena.
template <typename Record>
void FreeRecord(Record* record) {
    LiveOf<Record>().Remove(record);
    record->~Record();
    ArenaOf<Record>().Free(record);
}

// A record made in the type's arena (at an address no record made soon
// before had) from the arguments, as an owned pointer object; null with an
// exception set. The shadow class's code may delete the record before this
// returns. Memory that runs out while the record is made or tracked throws
// std::bad_alloc, with the record gone again.
template <typename Record, typename... Arguments>
PyObject* NewRecordObject(Arguments&&... arguments) {
    void* slot = ArenaOf<Record>().Allocate();
    if (!slot) return PyErr_NoMemory();
    Record* record = nullptr;
    try {
        record = new (slot) Record(std::forward<Arguments>(arguments)...);
        LiveOf<Record>().Add(record);
    } catch (...) {
        if (record) record->~Record();
        ArenaOf<Record>().Free(slot);
        throw;
    }
    PyObject* result = NewPointerObject(record, TypeOf<Record>(), true);
    if (!result && LiveOf<Record>().IsAllocated(record)) FreeRecord(record);
    return result;
}

}  // namespace hostcaps::binding
