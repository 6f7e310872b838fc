// The module frame: library entry, method table and initialiser.
#include "binding/entries.h"
#include "binding/gpu_entries.h"
#include "binding/runtime.h"
#include "platform/library_entry.h"

HOSTCAPS_LIBRARY_ENTRY()

namespace hostcaps::binding {
namespace {

// The module serves one interpreter at a time: its records, type table and
// shadow classes are the process's, and a shadow class belongs to the
// interpreter that made it. The first interpreter to import the module is
// served until every module object it made is freed (it ended, or dropped
// the module); an import in another interpreter meanwhile fails with
// ImportError. Each import runs ExecModule (multi-phase initialisation), so
// no interpreter gets working entries without this check, and every entry
// checks that it is called through a module object that serves, in the
// interpreter served (named by its state, which lives while it is served).
PyInterpreterState* g_servedInterpreter = nullptr;  // while g_servingModules > 0
int g_servingModules = 0;

ModuleState* StateOf(PyObject* module) { return static_cast<ModuleState*>(PyModule_GetState(module)); }

template <PyObject* (*Entry)(PyObject*, PyObject*)>
PyObject* Served(PyObject* self, PyObject* args) {
    const ModuleState* state = self ? StateOf(self) : nullptr;
    if (!state || !state->serves || PyInterpreterState_Get() != g_servedInterpreter) {
        PyErr_Clear();
        PyErr_SetString(PyExc_RuntimeError,
                        "_hostcaps: this module object does not serve this interpreter (it was not imported here)");
        return nullptr;
    }
    return Entry(self, args);
}

#define HOSTCAPS_METHOD(name) \
    {#name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&Served<&name>)), METH_VARARGS, nullptr},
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
    HOSTCAPS_METHOD(gpus)
    {nullptr, nullptr, 0, nullptr},
};
// clang-format on

// The seed's 64 entries, then the capabilities' own.
static_assert(sizeof g_methods / sizeof g_methods[0] == 64 + 1 + 1, "the module has 64 entries and gpus");

int ExecModule(PyObject* module) {
    PyInterpreterState* interpreter = PyInterpreterState_Get();
    if (g_servingModules > 0 && interpreter != g_servedInterpreter) {
        PyErr_Format(PyExc_ImportError,
                     "_hostcaps serves one interpreter at a time and is in use by interpreter %lld; "
                     "it cannot be imported in interpreter %lld until that one has ended",
                     static_cast<long long>(PyInterpreterState_GetID(g_servedInterpreter)),
                     static_cast<long long>(PyInterpreterState_GetID(interpreter)));
        return -1;
    }
    ModuleState* state = StateOf(module);
    if (!state) return -1;
    InitTypes();
    RegisterProcessWideRecords();
    g_servedInterpreter = interpreter;
    ++g_servingModules;
    StartServing(state);
    return 0;
}

int TraverseModule(PyObject* module, visitproc visit, void* arg) {
    ModuleState* state = StateOf(module);
    return state ? VisitShadowClasses(state, visit, arg) : 0;
}

int ClearModule(PyObject* module) {
    if (ModuleState* state = StateOf(module)) ForgetShadowClasses(state);
    return 0;
}

void FreeModule(void* module) {
    ModuleState* state = StateOf(static_cast<PyObject*>(module));
    if (!state) return;
    ForgetShadowClasses(state);
    if (!state->serves) return;
    StopServing(state);
    // The last module object of the interpreter served: another interpreter
    // may import the module now.
    --g_servingModules;
}

PyModuleDef_Slot g_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&ExecModule)},
    {0, nullptr},
};

PyModuleDef g_module = {
    PyModuleDef_HEAD_INIT,
    "_hostcaps",
    nullptr,  // no doc string
    sizeof(ModuleState),
    g_methods,
    g_slots,
    TraverseModule,
    ClearModule,
    FreeModule,
};

}  // namespace
}  // namespace hostcaps::binding

PyMODINIT_FUNC PyInit__hostcaps() { return PyModuleDef_Init(&hostcaps::binding::g_module); }
