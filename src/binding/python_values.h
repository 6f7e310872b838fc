// The capabilities' plain values as Python objects: texts (UTF-8, bytes
// that are not UTF-8 as \xNN, as the JSON report writes them), numbers and
// flags, None for an empty optional, and tuples of them. Each returns a new
// reference, or null with an exception set.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

#include "binding/python_api.h"

namespace hostcaps::binding {

PyObject* Text(const std::string& text);

PyObject* Value(const std::string& text);  // always a str
PyObject* Value(bool value);
PyObject* Value(const std::optional<bool>& value);
PyObject* Value(const std::optional<double>& value);
PyObject* Value(const std::optional<std::int64_t>& value);
PyObject* Value(const std::optional<std::uint32_t>& value);
PyObject* Value(const std::optional<std::uint64_t>& value);
PyObject* Value(const std::optional<std::string>& value);

// A tuple of the given items, each a new reference or null (failure); null
// when any is, with the items released.
PyObject* TupleOf(std::initializer_list<PyObject*> items);

// A tuple of make(item) for each of items; null when one fails.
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
        PyTuple_SetItem(tuple, static_cast<Py_ssize_t>(i), item);  // steals the reference
    }
    return tuple;
}

}  // namespace hostcaps::binding
