// Rows of the module's method tables. Every native function of the module is
// called through Served, which refuses a call through a module object that
// does not serve the calling interpreter (module.cpp), then through
// CallEntry, the one guard that turns a C++ exception into a Python one.
#pragma once

#include "binding/python_api.h"

namespace hostcaps::binding {

// True when self is a module object that serves the calling interpreter;
// else false with RuntimeError set.
bool ServesCaller(PyObject* self);

// Calls an entry; no C++ exception leaves it: memory that runs out is
// MemoryError, any other exception a RuntimeError (module.cpp).
PyObject* CallEntry(PyObject* (*entry)(PyObject*, PyObject*), PyObject* self, PyObject* args);

template <PyObject* (*Entry)(PyObject*, PyObject*)>
PyObject* Served(PyObject* self, PyObject* args) {
    if (!ServesCaller(self)) return nullptr;
    return CallEntry(Entry, self, args);
}

}  // namespace hostcaps::binding

// A row for the function name(PyObject* self, PyObject* args) with the given
// calling convention (METH_NOARGS: args is null; METH_O: the argument).
#define HOSTCAPS_METHOD_WITH(name, flags)                                                                            \
    {#name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&::hostcaps::binding::Served<&name>)), flags, \
     nullptr},
// A METH_VARARGS row (the classic entries).
#define HOSTCAPS_METHOD(name) HOSTCAPS_METHOD_WITH(name, METH_VARARGS)
