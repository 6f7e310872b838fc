// The shadow classes: the Python class each pointer type's objects are made
// of, held by the module objects that registered them.
#pragma once

#include "binding/pointers/type_registry.h"
#include "binding/python_api.h"

namespace hostcaps::binding {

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

}  // namespace hostcaps::binding
