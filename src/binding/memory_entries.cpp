// memory() and load(interval): the facts as dicts of the Memory and Load
// tables' keys (core/memory/memory_facts.h, core/load/load_facts.h), the
// huge pages and NUMA nodes as dicts of theirs; interval None (since the
// previous call) or seconds to measure over. The files are read, and the
// interval waited, without the interpreter lock.
#include <algorithm>
#include <cstdint>
#include <optional>

#include "binding/capabilities.h"
#include "binding/python_values.h"
#include "core/load/load_facts.h"
#include "core/memory/memory_facts.h"
#include "core/report/fields.h"
#include "platform/deadline.h"
#include "platform/memory_source.h"

namespace hostcaps::binding {

namespace {

constexpr double kWaitSlice = 0.05;  // seconds between two looks at the signal handlers

const char kBadInterval[] = "load(): interval must be from 0 to 86400 seconds";

}  // namespace

HOSTCAPS_ENTRY(memory) {
    (void)self;
    (void)args;
    memory::Memory m;
    WithoutLock([&m] { m = memory::ReadMemory(); });
    return ToPython(report::FactOf(m));
}

HOSTCAPS_ENTRY(load) {
    (void)self;
    PyObject* given = Py_None;
    if (!PyArg_ParseTuple(args, "|O:load", &given)) return nullptr;
    std::optional<double> interval;
    if (given != Py_None) {
        if (PyBool_Check(given) || !(PyFloat_Check(given) || PyLong_Check(given))) {
            PyErr_SetString(PyExc_TypeError, "load(): interval must be a number of seconds or None");
            return nullptr;
        }
        const double seconds = PyFloat_AsDouble(given);
        if (seconds == -1.0 && PyErr_Occurred()) return nullptr;
        if (!(seconds >= 0 && seconds <= load::kMaxInterval)) {
            PyErr_SetString(PyExc_ValueError, kBadInterval);
            return nullptr;
        }
        interval = seconds;
    }
    // The wait runs in slices without the interpreter lock; between them
    // the signal handlers run (Ctrl-C ends the call with their exception,
    // as the interpreter's own sleep does).
    bool raised = false;
    const load::Waiter wait = [&raised](double seconds) {
        const std::int64_t end = platform::MonotonicNanoseconds() + static_cast<std::int64_t>(seconds * 1e9);
        for (;;) {
            const std::int64_t left = end - platform::MonotonicNanoseconds();
            if (left <= 0) return true;
            platform::Load().Wait(std::min<double>(static_cast<double>(left) / 1e9, kWaitSlice));
            PyThreadState*& released = ReleasedState();
            PyEval_RestoreThread(released);
            raised = PyErr_CheckSignals() != 0;
            released = PyEval_SaveThread();
            if (raised) return false;
        }
    };
    load::Load l;
    load::Measured measured = load::Measured::kMeasured;
    WithoutLock([&] { measured = load::ReadLoad(interval, &l, wait); });
    if (measured == load::Measured::kInterrupted) {
        if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
        return nullptr;
    }
    if (measured == load::Measured::kBadInterval) {
        PyErr_SetString(PyExc_ValueError, kBadInterval);
        return nullptr;
    }
    return ToPython(report::FactOf(l));
}

}  // namespace hostcaps::binding
