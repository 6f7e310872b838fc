// The capabilities' facts (core/report/facts.h) as Python values, and back:
// an object is a dict, a list a tuple, text a str (UTF-8; bytes that are
// not UTF-8 as \xNN, as the JSON report writes them), numbers int or float,
// null None. Each returns a new reference, or null with an exception set.
#pragma once

#include "binding/python_api.h"
#include "core/report/facts.h"

namespace hostcaps::binding {

PyObject* ToPython(const report::Fact& fact);

// A Python value of those kinds (dict with str keys, list or tuple, str,
// bool, int, float, None) as a fact; false with TypeError or ValueError set
// for anything else (or nested more than 64 deep).
bool FromPython(PyObject* value, report::Fact* fact);

// Runs read without the interpreter lock; an exception it throws is thrown
// again with the lock held. The interrupt check (Ctrl-C) takes the lock
// back for the moment it asks Python's signal handlers.
template <typename Read>
void WithoutLock(Read read);

// The thread's released state while WithoutLock runs (null otherwise).
PyThreadState*& ReleasedState();

template <typename Read>
void WithoutLock(Read read) {
    PyThreadState*& released = ReleasedState();
    PyThreadState* const outer = released;
    released = PyEval_SaveThread();
    try {
        read();
    } catch (...) {
        PyEval_RestoreThread(released);
        released = outer;
        throw;
    }
    PyEval_RestoreThread(released);
    released = outer;
}

}  // namespace hostcaps::binding
