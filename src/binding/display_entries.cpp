// The displays entry: every active monitor as plain tuples, which the
// package makes Display records of, and the reason when there are none;
// and the interrupt check that lets a signal (Ctrl-C) end a display call
// with the exception its handler raises, as the interpreter's own sleep
// does.
#include <new>
#include <string>

#include "binding/capabilities.h"
#include "binding/entries.h"
#include "binding/method_table.h"
#include "core/display/display_list.h"
#include "platform/interrupt.h"

namespace hostcaps::binding {

namespace {

// Runs the interpreter's signal handlers (the display calls hold the
// interpreter lock); true when one raised, its exception then set.
bool PythonSignalRaised() { return PyErr_CheckSignals() != 0; }

// Installed when the module is loaded: the display code asks it only from
// the entries, which run with the interpreter lock held.
const bool g_interruptCheckInstalled = [] {
    platform::SetInterruptCheck(&PythonSignalRaised);
    return true;
}();

PyObject* OptionalFloat(double value) {
    if (value > 0) return PyFloat_FromDouble(value);
    Py_RETURN_NONE;
}

PyObject* OptionalSize(std::uint32_t value) {
    if (value > 0) return PyLong_FromUnsignedLong(value);
    Py_RETURN_NONE;
}

// (name, primary, x, y, width, height, refresh_hz, bits_per_pixel,
// width_mm, height_mm, scale, rotation), None for what is unknown.
PyObject* MonitorTuple(const platform::MonitorInfo& m) {
    PyObject* name = PyUnicode_DecodeUTF8(m.name.data(), static_cast<Py_ssize_t>(m.name.size()), "backslashreplace");
    if (!name) return nullptr;
    PyObject* items[] = {
        name,
        PyBool_FromLong(m.primary),
        PyLong_FromLong(m.x),
        PyLong_FromLong(m.y),
        PyLong_FromUnsignedLong(m.width),
        PyLong_FromUnsignedLong(m.height),
        OptionalFloat(m.refreshHz),
        OptionalSize(m.bitsPerPixel),
        OptionalSize(m.widthMm),
        OptionalSize(m.heightMm),
        PyFloat_FromDouble(m.scale),
        PyLong_FromUnsignedLong(m.rotation),
    };
    constexpr Py_ssize_t kCount = sizeof items / sizeof items[0];
    PyObject* tuple = PyTuple_New(kCount);
    for (Py_ssize_t i = 0; i < kCount; ++i) {
        if (tuple && items[i]) {
            PyTuple_SetItem(tuple, i, items[i]);  // steals the reference
        } else {
            Py_XDECREF(items[i]);
            Py_CLEAR(tuple);
        }
    }
    return tuple;
}

}  // namespace

HOSTCAPS_ENTRY(displays);

PyMethodDef g_displayMethods[] = {
    HOSTCAPS_METHOD(displays){nullptr, nullptr, 0, nullptr},
};

HOSTCAPS_ENTRY(displays) {
    (void)self;
    if (!PyArg_ParseTuple(args, ":displays")) return nullptr;
    platform::MonitorList list;
    try {
        list = display::ListDisplays();
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
    if (list.status == platform::MonitorStatus::kInterrupted) {
        if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
        return nullptr;
    }
    PyObject* monitors = PyTuple_New(static_cast<Py_ssize_t>(list.monitors.size()));
    if (!monitors) return nullptr;
    for (std::size_t i = 0; i < list.monitors.size(); ++i) {
        PyObject* item = MonitorTuple(list.monitors[i]);
        if (!item) {
            Py_DECREF(monitors);
            return nullptr;
        }
        PyTuple_SetItem(monitors, static_cast<Py_ssize_t>(i), item);
    }
    const std::string error = display::DisplayErrorText(list);
    PyObject* reason =
        error.empty() ? (Py_INCREF(Py_None), Py_None)
                      : PyUnicode_DecodeUTF8(error.data(), static_cast<Py_ssize_t>(error.size()), "backslashreplace");
    if (!reason) {
        Py_DECREF(monitors);
        return nullptr;
    }
    PyObject* withoutRandr = PyBool_FromLong(list.withoutRandr);
    PyObject* result = PyTuple_Pack(3, monitors, reason, withoutRandr);
    Py_DECREF(monitors);
    Py_DECREF(reason);
    Py_DECREF(withoutRandr);
    return result;
}

}  // namespace hostcaps::binding
