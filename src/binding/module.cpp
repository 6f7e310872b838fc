// The module frame: library entry, method table and initialiser.
//
// The method table holds the 64 classic entries, made from the record table
// (core/records.h). A capability adds its entry in binding/capabilities.h
// with one row; they are added to each module object as it is executed.
#include <exception>
#include <new>

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

#include "binding/capabilities.h"
#include "binding/entries.h"
#include "binding/method_table.h"
#include "binding/record_types.h"
#include "binding/shadow_classes.h"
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

// No C++ exception leaves the module: each one becomes a Python exception
// where the interpreter calls in (failed, returned as failed). Memory that
// runs out is MemoryError; anything else, which the code does not throw, is
// a RuntimeError naming it. A thread's forced unwinding (its cancellation)
// is no error and goes on.
template <typename Result, typename Call>
Result Guarded(Call call, Result failed) {
    try {
        return call();
#if defined(__GLIBCXX__)
    } catch (const abi::__forced_unwind&) {
        throw;
#endif
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_Format(PyExc_RuntimeError, "_hostcaps: unexpected C++ exception: %s", e.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "_hostcaps: unexpected C++ exception");
    }
    return failed;
}

}  // namespace

PyObject* CallEntry(PyObject* (*entry)(PyObject*, PyObject*), PyObject* self, PyObject* args) {
    return Guarded([&] { return entry(self, args); }, static_cast<PyObject*>(nullptr));
}

bool ServesCaller(PyObject* self) {
    const ModuleState* state = self ? StateOf(self) : nullptr;
    if (!state || !state->serves || PyInterpreterState_Get() != g_servedInterpreter) {
        PyErr_Clear();
        PyErr_SetString(PyExc_RuntimeError,
                        "_hostcaps: this module object does not serve this interpreter (it was not imported here)");
        return false;
    }
    return true;
}

namespace {

#define HOSTCAPS_FIELD_METHODS(Record, field, ...) \
    HOSTCAPS_METHOD(Record##_##field##_set)        \
    HOSTCAPS_METHOD(Record##_##field##_get)
#define HOSTCAPS_OBJECT_METHOD(Record, method) HOSTCAPS_METHOD(Record##_##method)
// A Snapshot record's rows: its fields, new_, delete_, swigregister and the
// query; an Object record's: new_, delete_, its methods and swigregister.
#define HOSTCAPS_RECORD_METHODS(Record, Kind, Members)                 \
    HOSTCAPS_FOR_KIND(Snapshot, Kind, Members, HOSTCAPS_FIELD_METHODS) \
    HOSTCAPS_METHOD(new_##Record)                                      \
    HOSTCAPS_METHOD(delete_##Record)                                   \
    HOSTCAPS_FOR_KIND(Object, Kind, Members, HOSTCAPS_OBJECT_METHOD)   \
    HOSTCAPS_METHOD(Record##_swigregister)                             \
    HOSTCAPS_IF(Snapshot, Kind, HOSTCAPS_METHOD(Get##Record))

// The classic entries, made from the record table. The capabilities' entries
// are not listed here: they come from binding/capabilities.h (one row each).
PyMethodDef g_methods[] = {
    HOSTCAPS_RECORDS(HOSTCAPS_RECORD_METHODS){nullptr, nullptr, 0, nullptr},
};

// The entries a record makes: a Snapshot record two per field and four, an
// Object record three and one per method.
#define HOSTCAPS_COUNT_ONE(...) +1
#define HOSTCAPS_RECORD_ENTRY_COUNT(Record, Kind, Members)                                                   \
    +HOSTCAPS_IF(Snapshot, Kind, 4 + 2 * (0 HOSTCAPS_FOR_KIND(Snapshot, Kind, Members, HOSTCAPS_COUNT_ONE))) \
        HOSTCAPS_IF(Object, Kind, 3 + (0 HOSTCAPS_FOR_KIND(Object, Kind, Members, HOSTCAPS_COUNT_ONE)))
static_assert(0 HOSTCAPS_CLASSIC_RECORDS(HOSTCAPS_RECORD_ENTRY_COUNT) == 64,
              "the classic records make the 64 classic entries");
static_assert(sizeof g_methods / sizeof g_methods[0] == 1 + (0 HOSTCAPS_RECORDS(HOSTCAPS_RECORD_ENTRY_COUNT)),
              "the method table holds every record's entries, the classic ones first");
#undef HOSTCAPS_RECORD_ENTRY_COUNT
#undef HOSTCAPS_COUNT_ONE

// The capabilities' entries (binding/capabilities.h), added to each module
// object as it is executed.
#define HOSTCAPS_CAPABILITY_METHOD(name, flags) HOSTCAPS_METHOD_WITH(name, flags)
PyMethodDef g_capabilityMethods[] = {
    HOSTCAPS_CAPABILITY_ENTRIES(HOSTCAPS_CAPABILITY_METHOD){nullptr, nullptr, 0, nullptr},
};
#undef HOSTCAPS_CAPABILITY_METHOD

int ExecModuleUnguarded(PyObject* module) {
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
    if (PyModule_AddFunctions(module, g_capabilityMethods) != 0) return -1;
    InitTypes();
    RegisterProcessWideRecords();
    g_servedInterpreter = interpreter;
    ++g_servingModules;
    StartServing(state);
    return 0;
}

int ExecModule(PyObject* module) {
    return Guarded([&] { return ExecModuleUnguarded(module); }, -1);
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
