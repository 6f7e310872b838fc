// The module frame: library entry, method table and initialiser.
#include "binding/entries.h"
#include "binding/runtime.h"
#include "platform/library_entry.h"

HOSTCAPS_LIBRARY_ENTRY()

namespace hostcaps::binding {
namespace {

#define HOSTCAPS_METHOD(name) \
    {#name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&name)), METH_VARARGS, nullptr},
#define HOSTCAPS_FIELD_METHODS(Record, field, ...) \
    HOSTCAPS_METHOD(Record##_##field##_set)        \
    HOSTCAPS_METHOD(Record##_##field##_get)
#define HOSTCAPS_RECORD_METHODS(Record) \
    HOSTCAPS_METHOD(new_##Record)       \
    HOSTCAPS_METHOD(delete_##Record)    \
    HOSTCAPS_METHOD(Record##_swigregister)

// clang-format off
PyMethodDef g_methods[] = {
    HOSTCAPS_RENDERCAP_FIELDS(HOSTCAPS_FIELD_METHODS)
    HOSTCAPS_RECORD_METHODS(RenderCap)
    HOSTCAPS_METHOD(GetRenderCap)
    HOSTCAPS_POWERSTATE_FIELDS(HOSTCAPS_FIELD_METHODS)
    HOSTCAPS_RECORD_METHODS(PowerState)
    HOSTCAPS_METHOD(GetPowerState)
    HOSTCAPS_CPUSTATE_FIELDS(HOSTCAPS_FIELD_METHODS)
    HOSTCAPS_RECORD_METHODS(CPUState)
    HOSTCAPS_METHOD(GetCPUState)
    HOSTCAPS_METHOD(new_CPUUsage)
    HOSTCAPS_METHOD(delete_CPUUsage)
    HOSTCAPS_METHOD(CPUUsage_GetCPUUsage)
    HOSTCAPS_METHOD(CPUUsage_swigregister)
    {nullptr, nullptr, 0, nullptr},
};
// clang-format on

static_assert(sizeof g_methods / sizeof g_methods[0] == 64 + 1, "the module has 64 entries");

PyModuleDef g_module = {
    PyModuleDef_HEAD_INIT,
    "_hostcaps",
    nullptr,  // no doc string
    -1,
    g_methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace hostcaps::binding

PyMODINIT_FUNC PyInit__hostcaps() {
    PyObject* module = PyModule_Create(&hostcaps::binding::g_module);
    if (!module) return nullptr;
    hostcaps::binding::InitTypes();
    hostcaps::binding::RegisterProcessWideRecords();
    return module;
}
