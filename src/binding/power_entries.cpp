#include "binding/power_entries.h"

#include <new>
#include <string>

#include "binding/capabilities.h"
#include "binding/method_table.h"
#include "core/power/power_facts.h"

namespace hostcaps::binding {

namespace {

PyObject* Text(const std::string& text) {
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "backslashreplace");
}

PyObject* NoneOr(PyObject* (*make)(double), const std::optional<double>& v) {
    if (v) return make(*v);
    Py_INCREF(Py_None);
    return Py_None;
}

PyObject* Value(const std::string& text) { return Text(text); }
PyObject* Value(const std::optional<double>& v) { return NoneOr(&PyFloat_FromDouble, v); }
PyObject* Value(const std::optional<std::int64_t>& v) {
    if (v) return PyLong_FromLongLong(*v);
    Py_INCREF(Py_None);
    return Py_None;
}
PyObject* Value(const std::optional<bool>& v) {
    PyObject* o = !v ? Py_None : *v ? Py_True : Py_False;
    Py_INCREF(o);
    return o;
}
PyObject* Value(const std::optional<std::string>& v) {
    if (v) return Text(*v);
    Py_INCREF(Py_None);
    return Py_None;
}

// A tuple of the given items, each a new reference or null (failure); null
// when any is, with the items released.
PyObject* TupleOf(std::initializer_list<PyObject*> items) {
    PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(items.size()));
    Py_ssize_t i = 0;
    bool ok = tuple != nullptr;
    for (PyObject* item : items) {
        ok = ok && item;
        if (tuple && item)
            PyTuple_SetItem(tuple, i, item);
        else
            Py_XDECREF(item);
        ++i;
    }
    if (!ok) {
        Py_XDECREF(tuple);
        return nullptr;
    }
    return tuple;
}

#define HOSTCAPS_BATTERY_VALUE(field, Kind) Value(b.field),

PyObject* BatteryTuple(const power::Battery& b) { return TupleOf({HOSTCAPS_BATTERY_FIELDS(HOSTCAPS_BATTERY_VALUE)}); }

#undef HOSTCAPS_BATTERY_VALUE

template <typename Items, typename Make>
PyObject* TupleOfEach(const Items& items, Make make) {
    PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(items.size()));
    if (!tuple) return nullptr;
    for (std::size_t i = 0; i < items.size(); ++i) {
        PyObject* item = make(items[i]);
        if (!item) {
            Py_DECREF(tuple);
            return nullptr;
        }
        PyTuple_SetItem(tuple, static_cast<Py_ssize_t>(i), item);
    }
    return tuple;
}

}  // namespace

PyObject* GetPowerFacts(PyObject* self, PyObject* args) {
    (void)self;
    if (!PyArg_ParseTuple(args, ":GetPowerFacts")) return nullptr;
    try {
        const power::PowerFacts facts = power::ReadPowerFacts();
        return TupleOf({Value(facts.on_mains), TupleOfEach(facts.batteries, BatteryTuple), Value(facts.saver),
                        Value(facts.profile), TupleOfEach(facts.profiles, Text), Value(facts.throttled)});
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
}

PyMethodDef g_powerMethods[] = {
    HOSTCAPS_METHOD(GetPowerFacts){nullptr, nullptr, 0, nullptr},
};

}  // namespace hostcaps::binding
