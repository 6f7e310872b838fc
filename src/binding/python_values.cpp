/*
 * Turns report facts into Python objects and back, recursing through nested containers in both
 * directions, and keeps the per-thread slot that lets signal handlers run while the interpreter
 * lock is released. ToPython picks by a fact's kind and hands lists and objects to builders that
 * call it again. FromPython picks by the Python type and passes containers to Items or Members,
 * which return to it one level deeper. Loading the module installs an interrupt check that reads
 * the same slot WithoutLock fills.
 */
#include "binding/python_values.h"

#include <string>

#include "platform/interrupt.h"

namespace hostcaps::binding {

namespace {

PyObject* None() {
    Py_INCREF(Py_None);
    return Py_None;
}

// Builds a container of (new reference) items; a null item drops it.
template <typename Items, typename Make>
PyObject* TupleOf(const Items& items, Make make) {
    PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(items.size()));
    if (!tuple) return nullptr;
    for (std::size_t i = 0; i < items.size(); ++i) {
        PyObject* item = make(items[i]);
        if (!item) {
            // Slots not yet filled are null, which the tuple's deallocation skips, so a partly
            // filled tuple can be dropped here.
            Py_DECREF(tuple);
            return nullptr;
        }
        PyTuple_SetItem(tuple, static_cast<Py_ssize_t>(i), item);  // steals the reference
    }
    return tuple;
}

// Members go in by their order in the fact; a name that occurs twice keeps the later value.
PyObject* DictOf(const std::vector<report::Fact::Member>& members) {
    PyObject* dict = PyDict_New();
    if (!dict) return nullptr;
    for (const report::Fact::Member& member : members) {
        PyObject* value = ToPython(member.second);
        const int failed = !value || PyDict_SetItemString(dict, member.first.c_str(), value) != 0;
        // Unlike PyTuple_SetItem, PyDict_SetItemString takes a reference of its own, so this one
        // is released on success and failure alike.
        Py_XDECREF(value);
        if (failed) {
            Py_DECREF(dict);
            return nullptr;
        }
    }
    return dict;
}

PyObject* Text(const std::string& text) {
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "backslashreplace");
}

// Declared ahead because it and the two container readers below call each other.
bool FromPython(PyObject* value, report::Fact* fact, int depth);

bool Items(PyObject* sequence, report::Fact* fact, int depth) {
    *fact = report::Fact::List();
    const Py_ssize_t n = PySequence_Size(sequence);
    if (n < 0) return false;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PySequence_GetItem(sequence, i);
        if (!item) return false;
        // A null fact is appended first and then filled through the reference Append returns. The
        // result is looked at only after the item is released, so both outcomes drop it.
        const bool ok = FromPython(item, &fact->Append(report::Fact()), depth + 1);
        Py_DECREF(item);
        if (!ok) return false;
    }
    return true;
}

bool Members(PyObject* dict, report::Fact* fact, int depth) {
    *fact = report::Fact::Object();
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* item = nullptr;
    // PyDict_Next lends key and item, so neither is released here.
    while (PyDict_Next(dict, &position, &key, &item)) {
        if (!PyUnicode_Check(key)) {
            PyErr_SetString(PyExc_TypeError, "the report's facts have text keys only");
            return false;
        }
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(key, &size);
        if (!utf8) return false;
        report::Fact member;
        if (!FromPython(item, &member, depth + 1)) return false;
        fact->Set(std::string(utf8, static_cast<std::size_t>(size)), std::move(member));
    }
    return true;
}

bool FromPython(PyObject* value, report::Fact* fact, int depth) {
    // The outermost value has depth 0: a number inside 64 nested lists passes, one inside 65 is
    // refused. The limit also ends the recursion on a list that contains itself.
    if (depth > 64) {
        PyErr_SetString(PyExc_ValueError, "the report's facts are nested too deep");
        return false;
    }
    // Bool is tested before int because Python's bool is a subclass of int; the other way round
    // True would become the number 1.
    if (value == Py_None) {
        *fact = report::Fact();
    } else if (PyBool_Check(value)) {
        *fact = report::Fact::Bool(value == Py_True);
    } else if (PyLong_Check(value)) {
        int overflow = 0;
        // Out of range sets overflow to 1 or -1 without an exception. 2^63 gives 1 and is read
        // again as unsigned, where 2^64 still fails; -2^63 - 1 gives -1 and gets its exception
        // below.
        const long long number = PyLong_AsLongLongAndOverflow(value, &overflow);
        if (overflow > 0) {
            const unsigned long long big = PyLong_AsUnsignedLongLong(value);
            if (PyErr_Occurred()) return false;
            *fact = report::Fact::Unsigned(big);
        } else if (overflow < 0 || (number == -1 && PyErr_Occurred())) {
            if (!PyErr_Occurred()) PyErr_SetString(PyExc_OverflowError, "a number of the report is too small");
            return false;
        } else {
            *fact = report::Fact::Int(number);
        }
    } else if (PyFloat_Check(value)) {
        *fact = report::Fact::Real(PyFloat_AsDouble(value));
    } else if (PyUnicode_Check(value)) {
        Py_ssize_t size = 0;
        const char* utf8 = PyUnicode_AsUTF8AndSize(value, &size);
        if (!utf8) return false;
        *fact = report::Fact::Text(std::string(utf8, static_cast<std::size_t>(size)));
    } else if (PyDict_Check(value)) {
        return Members(value, fact, depth);
    } else if (PyList_Check(value) || PyTuple_Check(value)) {
        return Items(value, fact, depth);
    } else {
        PyErr_Format(PyExc_TypeError, "the report's facts are plain values, not %R",
                     reinterpret_cast<PyObject*>(Py_TYPE(value)));
        return false;
    }
    return true;
}

// Runs the interpreter's signal handlers (with the lock taken back where the
// call released it); true when one raised, its exception then set.
bool PythonSignalRaised() {
    // Taken by reference because the state saved again below must land in the slot WithoutLock
    // restores from. A null slot means the thread is not inside WithoutLock, so the lock is left
    // alone.
    PyThreadState*& released = ReleasedState();
    if (!released) return PyErr_CheckSignals() != 0;
    PyEval_RestoreThread(released);
    const bool raised = PyErr_CheckSignals() != 0;
    released = PyEval_SaveThread();
    return raised;
}

// Installed when the module is loaded.
const bool g_interruptCheckInstalled = [] {
    platform::SetInterruptCheck(&PythonSignalRaised);
    return true;
}();

}  // namespace

PyThreadState*& ReleasedState() {
    // One slot per thread, so threads that run without the lock at the same time each restore
    // their own state.
    thread_local PyThreadState* released = nullptr;
    return released;
}

PyObject* ToPython(const report::Fact& fact) {
    using Kind = report::Fact::Kind;
    switch (fact.kind()) {
        case Kind::Null:
            return None();
        case Kind::Bool:
            return PyBool_FromLong(fact.AsBool() ? 1 : 0);
        case Kind::Int:
            return PyLong_FromLongLong(fact.AsInt());
        case Kind::Unsigned:
            return PyLong_FromUnsignedLongLong(fact.AsUnsigned());
        case Kind::Real:
        case Kind::Single:
            return PyFloat_FromDouble(fact.AsReal());
        case Kind::Text:
            return Text(fact.AsText());
        case Kind::List:
            return TupleOf(fact.items(), [](const report::Fact& item) { return ToPython(item); });
        case Kind::Object:
            return DictOf(fact.members());
    }
    return None();
}

// The fact is written as the conversion proceeds, so after false it may hold a partly built value.
bool FromPython(PyObject* value, report::Fact* fact) { return FromPython(value, fact, 0); }

}  // namespace hostcaps::binding
