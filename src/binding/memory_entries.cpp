// The memory and load entries: memory() gives a tuple of the fields in the
// order of the package's Memory record (python/hostcaps/_memory.py), the
// huge pages and NUMA nodes as tuples of theirs; load(interval) those of
// Load, interval None (since the previous call) or seconds to measure over.
// None for what is unknown. The files are read, and the interval waited,
// without the interpreter lock.
#include <cmath>
#include <new>
#include <optional>

#include "binding/capabilities.h"
#include "binding/entries.h"
#include "binding/method_table.h"
#include "binding/python_values.h"
#include "core/load/load_facts.h"
#include "core/memory/memory_facts.h"

namespace hostcaps::binding {

namespace {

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
    load::Load l;
    bool measured = false;
    if (!Unlocked("load", [&] { measured = load::ReadLoad(interval, &l); })) return nullptr;
    if (!measured) {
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
