// The query entries (GetCPUState, GetPowerState, GetRenderCap) and the
// CPUUsage entries.
#include <new>

#include "binding/entries.h"
#include "binding/runtime.h"
#include "core/cpu/cpu_snapshot.h"
#include "core/display/render_snapshot.h"
#include "core/power/power_snapshot.h"
#include "core/usage/cpu_usage.h"
#include "platform/kernel.h"

namespace hostcaps::binding {

// Hands each query type's process-wide record to that type's live table. The field accessors check
// their record argument against the same three tables, through RecordTraits.
void RegisterProcessWideRecords() {
    CPUStateRecords().SetProcessWide(ProcessCPUState());
    PowerStateRecords().SetProcessWide(ProcessPowerState());
    RenderCapRecords().SetProcessWide(ProcessRenderCap());
}

HOSTCAPS_ENTRY(GetCPUState) {
    (void)self;
    if (!PyArg_ParseTuple(args, ":GetCPUState")) return nullptr;
    // The last argument is false here and true in new_CPUUsage: this entry allocates nothing
    // itself and adds nothing to the live table.
    return NewPointerObject(SnapshotCPUState(), PointerTypes().CPUState, false);
}

HOSTCAPS_ENTRY(GetPowerState) {
    (void)self;
    if (!PyArg_ParseTuple(args, ":GetPowerState")) return nullptr;
    return NewPointerObject(SnapshotPowerState(), PointerTypes().PowerState, false);
}

HOSTCAPS_ENTRY(GetRenderCap) {
    (void)self;
    if (!PyArg_ParseTuple(args, ":GetRenderCap")) return nullptr;
    return NewPointerObject(SnapshotRenderCap(), PointerTypes().RenderCap, false);
}

HOSTCAPS_ENTRY(new_CPUUsage) {
    (void)self;
    PyObject* nameArg = nullptr;
    if (!PyArg_ParseTuple(args, "O:new_CPUUsage", &nameArg)) return nullptr;
    // The name lives in the caller's memory and is copied during the call.
    void* name = nullptr;
    if (ConvertPointer(nameArg, &name, PointerTypes().WCHAR) != 0) return nullptr;
    // A failed allocation gives null and becomes a MemoryError; a throwing new would send
    // std::bad_alloc out through the interpreter's C frames.
    auto* usage = new (std::nothrow) CPUUsage(static_cast<const platform::WCHAR*>(name));
    if (!usage) return PyErr_NoMemory();
    // Entered before the pointer object is made, so the object never names an address the table
    // does not know. If making it fails, both steps are undone in reverse.
    CPUUsageRecords().Add(usage);
    PyObject* result = NewPointerObject(usage, PointerTypes().CPUUsage, true);
    if (!result) {
        CPUUsageRecords().Remove(usage);
        delete usage;
    }
    return result;
}

HOSTCAPS_ENTRY(delete_CPUUsage) {
    (void)self;
    PyObject* usageArg = nullptr;
    if (!PyArg_ParseTuple(args, "O:delete_CPUUsage", &usageArg)) return nullptr;
    void* usage = nullptr;
    if (ConvertRecord(usageArg, &usage, PointerTypes().CPUUsage, CPUUsageRecords(), RecordUse::Delete) != 0)
        return nullptr;
    // None or a null pointer converts successfully to a null usage, so deleting it does nothing
    // and returns None. The address leaves the table before the memory is freed, since a later
    // allocation may reuse it.
    if (usage) {
        CPUUsageRecords().Remove(usage);
        delete static_cast<CPUUsage*>(usage);
    }
    Py_RETURN_NONE;
}

HOSTCAPS_ENTRY(CPUUsage_GetCPUUsage) {
    (void)self;
    PyObject* usageArg = nullptr;
    if (!PyArg_ParseTuple(args, "O:CPUUsage_GetCPUUsage", &usageArg)) return nullptr;
    void* usage = nullptr;
    if (ConvertRecord(usageArg, &usage, PointerTypes().CPUUsage, CPUUsageRecords(), RecordUse::Access) != 0)
        return nullptr;
    // Without a record the answer is -1.0, not an exception.
    if (!usage) return PyFloat_FromDouble(-1.0);
    return PyFloat_FromDouble(static_cast<CPUUsage*>(usage)->GetCPUUsage());
}

}  // namespace hostcaps::binding
