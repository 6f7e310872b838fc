// The memory and load entries: memory() gives a tuple of the fields in the
// order of the package's Memory record (python/hostcaps/_memory.py), the
// huge pages and NUMA nodes as tuples of theirs; load(interval) those of
// Load, interval None (since the previous call) or seconds to measure over.
// None for what is unknown. The files are read, and the interval waited,
// without the interpreter lock.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <optional>

#include "binding/capabilities.h"
#include "binding/entries.h"
#include "binding/method_table.h"
#include "binding/python_values.h"
#include "core/load/load_facts.h"
#include "core/memory/memory_facts.h"
#include "platform/deadline.h"
#include "platform/memory_source.h"

namespace hostcaps::binding {

namespace {

constexpr double kWaitSlice = 0.05;  // seconds between two looks at the signal handlers

PyObject* Int(std::int32_t value) { return PyLong_FromLong(value); }
PyObject* Real(double value) { return PyFloat_FromDouble(value); }
PyObject* Size(std::uint64_t value) { return PyLong_FromUnsignedLongLong(value); }

PyObject* HugePagesTuple(const memory::HugePages& h) { return TupleOf({Size(h.size), Value(h.total), Value(h.free)}); }

PyObject* NodeTuple(const memory::NumaNode& n) {
    return TupleOf({Int(n.node), Value(n.total_bytes), Value(n.free_bytes), TupleOfEach(n.cpus, Int),
                    TupleOfEach(n.distances, Int)});
}

// Runs read without the interpreter lock; false with the exception set when
// it failed.
template <typename Read>
bool Unlocked(const char* what, Read read) {
    enum { kRead, kOutOfMemory, kFailed } outcome = kRead;
    PyThreadState* state = PyEval_SaveThread();
    try {
        read();
    } catch (const std::bad_alloc&) {
        outcome = kOutOfMemory;
    } catch (...) {
        outcome = kFailed;
    }
    PyEval_RestoreThread(state);
    if (outcome == kOutOfMemory) {
        PyErr_NoMemory();
        return false;
    }
    if (outcome == kFailed) {
        PyErr_Format(PyExc_RuntimeError, "_hostcaps.%s: could not be read", what);
        return false;
    }
    return true;
}

}  // namespace

HOSTCAPS_ENTRY(memory) {
    (void)self;
    if (!PyArg_ParseTuple(args, ":memory")) return nullptr;
    memory::Memory m;
    if (!Unlocked("memory", [&m] { m = memory::ReadMemory(); })) return nullptr;
    return TupleOf({Value(m.total_bytes), Value(m.available_bytes), Value(m.limit_bytes), Value(m.limited_by),
                    Value(m.used_bytes), Value(m.usable_bytes), Value(m.high_bytes), Value(m.swap_total_bytes),
                    Value(m.swap_free_bytes), Value(m.swap_limit_bytes), Size(m.page_size),
                    TupleOfEach(m.huge_pages, HugePagesTuple), Value(m.transparent_huge_pages),
                    TupleOfEach(m.numa_nodes, NodeTuple), Value(m.pressure)});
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
            PyErr_SetString(PyExc_ValueError, "load(): interval must be from 0 to 86400 seconds");
            return nullptr;
        }
        interval = seconds;
    }
    // The wait runs in slices without the interpreter lock; between them
    // the signal handlers run (Ctrl-C ends the call with their exception,
    // as the interpreter's own sleep does).
    load::Load l;
    load::Measured measured = load::Measured::kMeasured;
    PyThreadState* state = nullptr;
    bool raised = false;
    const load::Waiter wait = [&state, &raised](double seconds) {
        const std::int64_t end = platform::MonotonicNanoseconds() + static_cast<std::int64_t>(seconds * 1e9);
        for (;;) {
            const std::int64_t left = end - platform::MonotonicNanoseconds();
            if (left <= 0) return true;
            platform::Load().Wait(std::min<double>(static_cast<double>(left) / 1e9, kWaitSlice));
            PyEval_RestoreThread(state);
            raised = PyErr_CheckSignals() != 0;
            state = PyEval_SaveThread();
            if (raised) return false;
        }
    };
    enum { kRead, kOutOfMemory, kFailed } outcome = kRead;
    state = PyEval_SaveThread();
    try {
        measured = load::ReadLoad(interval, &l, wait);
    } catch (const std::bad_alloc&) {
        outcome = kOutOfMemory;
    } catch (...) {
        outcome = kFailed;
    }
    PyEval_RestoreThread(state);
    if (outcome == kOutOfMemory) return PyErr_NoMemory();
    if (outcome == kFailed) {
        PyErr_SetString(PyExc_RuntimeError, "_hostcaps.load: could not be read");
        return nullptr;
    }
    if (measured == load::Measured::kInterrupted) {
        if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
        return nullptr;
    }
    if (measured == load::Measured::kBadInterval) {
        PyErr_SetString(PyExc_ValueError, "load(): interval must be from 0 to 86400 seconds");
        return nullptr;
    }
    PyObject* average = Py_None;
    if (l.load_average) {
        average = TupleOf({Real((*l.load_average)[0]), Real((*l.load_average)[1]), Real((*l.load_average)[2])});
        if (!average) return nullptr;
    } else {
        Py_INCREF(Py_None);
    }
    return TupleOf({Value(l.busy), TupleOfEach(l.per_cpu, Real), Value(l.group_busy), Value(l.group_quota),
                    Value(l.throttled_fraction), Value(l.steal), average, Value(l.pressure)});
}

// clang-format off
PyMethodDef g_memoryMethods[] = {
    HOSTCAPS_METHOD(memory)
    HOSTCAPS_METHOD(load)
    {nullptr, nullptr, 0, nullptr},
};
// clang-format on

}  // namespace hostcaps::binding
