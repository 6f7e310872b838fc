/*
 * Converts C++ values to new Python references, with None standing for an empty optional. The
 * Value overloads pick the conversion by static type, so callers need not name it. TupleOf gathers
 * such results and checks them for null, so that its callers need not.
 */
#include "binding/python_values.h"

namespace hostcaps::binding {

namespace {

PyObject* None() {
    Py_INCREF(Py_None);
    return Py_None;
}

}  // namespace

// The length is passed explicitly, so zero bytes inside the text are kept.
PyObject* Text(const std::string& text) {
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "backslashreplace");
}

PyObject* Value(const std::string& text) { return Text(text); }
PyObject* Value(bool value) { return PyBool_FromLong(value ? 1 : 0); }
PyObject* Value(const std::optional<bool>& value) { return value ? Value(*value) : None(); }
PyObject* Value(const std::optional<double>& value) { return value ? PyFloat_FromDouble(*value) : None(); }
PyObject* Value(const std::optional<std::int64_t>& value) { return value ? PyLong_FromLongLong(*value) : None(); }
PyObject* Value(const std::optional<std::uint32_t>& value) { return value ? PyLong_FromUnsignedLong(*value) : None(); }
PyObject* Value(const std::optional<std::uint64_t>& value) {
    return value ? PyLong_FromUnsignedLongLong(*value) : None();
}
PyObject* Value(const std::optional<std::string>& value) { return value ? Text(*value) : None(); }

PyObject* TupleOf(std::initializer_list<PyObject*> items) {
    PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(items.size()));
    Py_ssize_t i = 0;
    bool ok = tuple != nullptr;
    for (PyObject* item : items) {
        ok = ok && item;
        // Items after a null one are still stored: with {a, null, c}, a goes to slot 0 and c to
        // slot 2, and dropping the tuple below releases both.
        if (tuple && item)
            PyTuple_SetItem(tuple, i, item);  // steals the reference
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

}  // namespace hostcaps::binding
