// The pointer type of each record of the record table (and of the two text
// types), and the live records and arena of each record type.
#pragma once

#include "binding/pointers/live_records.h"
#include "binding/pointers/record_arena.h"
#include "binding/pointers/type_registry.h"
#include "core/records.h"

namespace hostcaps::binding {

// The pointer types, one per record of the table, then char and "WCHAR" (not
// records: the module never hands out their addresses).
struct Types {
#define HOSTCAPS_TYPE_MEMBER(Record, ...) TypeDescriptor* Record;
    HOSTCAPS_RECORDS(HOSTCAPS_TYPE_MEMBER)
#undef HOSTCAPS_TYPE_MEMBER
    TypeDescriptor* Char;
    TypeDescriptor* InstanceNameText;  // the classic interface's "_p_WCHAR"
};

TypeRegistry& PointerTypeRegistry();
const Types& PointerTypes();

// Registers the types the first time it is called in the process; later
// calls register nothing.
void InitTypes();

template <typename Record>
TypeDescriptor* TypeOf();
#define HOSTCAPS_TYPE_OF(Record, ...)         \
    template <>                               \
    inline TypeDescriptor* TypeOf<Record>() { \
        return PointerTypes().Record;         \
    }
HOSTCAPS_RECORDS(HOSTCAPS_TYPE_OF)
#undef HOSTCAPS_TYPE_OF

// The live records of a type.
template <typename Record>
LiveRecords& LiveOf() {
    static LiveRecords live;
    return live;
}

// The memory the records of a type come from: a freed record's address is
// not given to a record made soon after (record_arena.h). The arenas live as long as
// the process: records may outlive the module's own objects (as the
// process-wide snapshot records do). Record must be complete where this is
// used.
template <typename Record>
RecordArena& ArenaOf() {
    static auto* arena = new RecordArena(sizeof(Record), RecordArena::DefaultLayout(sizeof(Record)));
    return *arena;
}

}  // namespace hostcaps::binding
