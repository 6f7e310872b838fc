#include "binding/shadow_classes.h"

#include <vector>

#include "binding/pointer_objects.h"
#include "binding/record_types.h"

namespace hostcaps::binding {

namespace {

std::vector<ModuleState*>& ServingStates() {
    static std::vector<ModuleState*> states;
    return states;
}

bool ListHolds(PyObject* list, PyObject* item) {
    if (!list) return false;
    const Py_ssize_t n = PyList_Size(list);
    for (Py_ssize_t i = 0; i < n; ++i)
        if (PyList_GetItem(list, i) == item) return true;
    return false;
}

bool Holds(ModuleState* state, PyObject* shadowClass) { return ListHolds(state->shadowClasses, shadowClass); }

bool InUse(PyObject* shadowClass) {
    for (TypeDescriptor* d : PointerTypeRegistry().Registered())
        if (d->shadowClass == shadowClass) return true;
    return false;
}

// Keeps in the state's list only the classes some descriptor points at, and
// returns the list it replaced (null when none), for the caller to drop once
// its own bookkeeping is done: dropping it may free a class, and that can
// run Python code. On failure the list stays as it was (holding more than
// needed is safe).
PyObject* Prune(ModuleState* state) {
    if (!state->shadowClasses) return nullptr;
    PyObject* kept = PyList_New(0);
    if (!kept) {
        PyErr_Clear();
        return nullptr;
    }
    const Py_ssize_t n = PyList_Size(state->shadowClasses);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PyList_GetItem(state->shadowClasses, i);
        if (InUse(item) && !ListHolds(kept, item) && PyList_Append(kept, item) != 0) {
            PyErr_Clear();
            Py_DECREF(kept);
            return nullptr;
        }
    }
    PyObject* old = state->shadowClasses;
    state->shadowClasses = kept;
    return old;
}

}  // namespace

int RegisterShadowClass(PyObject* module, TypeDescriptor* type, PyObject* shadowClass) {
    auto* state = static_cast<ModuleState*>(PyModule_GetState(module));
    if (!state) return -1;
    if (!state->shadowClasses) {
        state->shadowClasses = PyList_New(0);
        if (!state->shadowClasses) return -1;
    }
    if (PyList_Append(state->shadowClasses, shadowClass) != 0) return -1;
    PointerTypeRegistry().SetShadowClass(type, shadowClass);
    std::vector<PyObject*> replaced;
    for (ModuleState* serving : ServingStates())
        if (PyObject* old = Prune(serving)) replaced.push_back(old);
    for (PyObject* old : replaced) Py_DECREF(old);
    return 0;
}

int VisitShadowClasses(ModuleState* state, visitproc visit, void* arg) {
    if (state->shadowClasses) return visit(state->shadowClasses, arg);
    return 0;
}

void ForgetShadowClasses(ModuleState* state) {
    PyObject* held = state->shadowClasses;
    if (!held) return;
    for (TypeDescriptor* d : PointerTypeRegistry().Registered()) {
        auto* shadowClass = static_cast<PyObject*>(d->shadowClass);
        if (!shadowClass || !Holds(state, shadowClass)) continue;
        bool heldElsewhere = false;
        for (ModuleState* other : ServingStates())
            if (other != state && Holds(other, shadowClass)) heldElsewhere = true;
        if (!heldElsewhere) d->shadowClass = nullptr;
    }
    state->shadowClasses = nullptr;
    Py_DECREF(held);
}

void StartServing(ModuleState* state) {
    state->serves = 1;
    ServingStates().push_back(state);
}

void StopServing(ModuleState* state) {
    ForgetShadowClasses(state);
    state->serves = 0;
    auto& states = ServingStates();
    for (auto it = states.begin(); it != states.end(); ++it) {
        if (*it == state) {
            states.erase(it);
            break;
        }
    }
    // The interpreter served is done with the module: the next one to import
    // it makes its own objects.
    if (states.empty()) ForgetPointerObjectNames();
}

}  // namespace hostcaps::binding
