// The query entries, Get<Record>() for each Snapshot record of the record
// table: the snapshot, as the process-wide record's pointer object (None when
// the snapshot has no facts).
#include "binding/entries.h"
#include "binding/pointer_objects.h"
#include "binding/record_types.h"
#include "core/records.h"
#include "platform/caller_lock.h"

namespace hostcaps::binding {

namespace {

// The query runs with the interpreter lock held; a wait on another thread
// inside it (a vendor library's call) lets the other Python threads run.
const platform::CallerLock kInterpreterLock = {
    []() -> void* { return PyEval_SaveThread(); },
    [](void* state) { PyEval_RestoreThread(static_cast<PyThreadState*>(state)); },
};

template <typename Record>
PyObject* Query(PyObject* args, const char* format) {
    if (!PyArg_ParseTuple(args, format)) return nullptr;
    Record* record = nullptr;
    {
        const platform::CallerLockScope held(&kInterpreterLock);
        record = TakeSnapshot<Record>();
    }
    if (!record && PyErr_Occurred()) return nullptr;  // a signal's handler raised during the query
    return NewPointerObject(record, TypeOf<Record>(), false);
}

}  // namespace

void RegisterProcessWideRecords() {
#define HOSTCAPS_PROCESS_WIDE(Record, Kind, ...) \
    HOSTCAPS_IF(Snapshot, Kind, LiveOf<Record>().SetProcessWide(ProcessWideRecord<Record>());)
    HOSTCAPS_RECORDS(HOSTCAPS_PROCESS_WIDE)
#undef HOSTCAPS_PROCESS_WIDE
}

#define HOSTCAPS_QUERY_ENTRY(Record, Kind, ...)         \
    HOSTCAPS_IF(                                        \
        Snapshot, Kind, HOSTCAPS_ENTRY(Get##Record) {   \
            (void)self;                                 \
            return Query<Record>(args, ":Get" #Record); \
        })
HOSTCAPS_RECORDS(HOSTCAPS_QUERY_ENTRY)
#undef HOSTCAPS_QUERY_ENTRY

}  // namespace hostcaps::binding
