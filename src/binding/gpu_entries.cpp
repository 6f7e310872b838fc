// The display adapters entry: gpus() gives a tuple with one tuple per
// adapter, in the order the package's GPU record takes its fields (name,
// vendor, vendor_id, device_id, driver, integrated, vram_bytes,
// shared_bytes, boot), None for what is unknown.
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "binding/capabilities.h"
#include "binding/entries.h"
#include "binding/method_table.h"
#include "core/gpu/gpus.h"

namespace hostcaps::binding {

namespace {

// Texts as UTF-8, bytes that are not shown as \xNN (as the JSON report
// writes them). Empty texts and empty optionals are unknown: None.
PyObject* Value(const std::string& text) {
    if (text.empty()) Py_RETURN_NONE;
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "backslashreplace");
}
PyObject* Value(bool value) { return PyBool_FromLong(value ? 1 : 0); }
PyObject* Value(const std::optional<bool>& value) {
    if (!value) Py_RETURN_NONE;
    return Value(*value);
}
template <typename Number>
PyObject* Value(const std::optional<Number>& value) {
    if (!value) Py_RETURN_NONE;
    return PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(*value));
}

PyObject* GpuTuple(const gpu::Gpu& g) {
#define HOSTCAPS_GPU_VALUE(member, key) Value(g.member),
    PyObject* items[] = {HOSTCAPS_GPU_FIELDS(HOSTCAPS_GPU_VALUE)};
#undef HOSTCAPS_GPU_VALUE
    constexpr Py_ssize_t kCount = sizeof items / sizeof items[0];
    bool failed = false;
    for (PyObject* item : items) failed = failed || !item;
    PyObject* tuple = failed ? nullptr : PyTuple_New(kCount);
    if (!tuple) {
        for (PyObject* item : items) Py_XDECREF(item);
        return nullptr;
    }
    for (Py_ssize_t i = 0; i < kCount; ++i) PyTuple_SetItem(tuple, i, items[i]);  // steals the reference
    return tuple;
}

}  // namespace

HOSTCAPS_ENTRY(gpus) {
    (void)self;
    if (!PyArg_ParseTuple(args, ":gpus")) return nullptr;
    std::vector<gpu::Gpu> list;
    enum { kListed, kOutOfMemory, kFailed } outcome = kListed;
    // The files and libraries are read without the interpreter lock; no
    // C++ exception leaves the entry.
    PyThreadState* state = PyEval_SaveThread();
    try {
        list = gpu::ListGpus();
    } catch (const std::bad_alloc&) {
        outcome = kOutOfMemory;
    } catch (...) {
        outcome = kFailed;
    }
    PyEval_RestoreThread(state);
    if (outcome == kOutOfMemory) return PyErr_NoMemory();
    if (outcome == kFailed) {
        PyErr_SetString(PyExc_RuntimeError, "_hostcaps.gpus: the adapters could not be listed");
        return nullptr;
    }
    PyObject* result = PyTuple_New(static_cast<Py_ssize_t>(list.size()));
    if (!result) return nullptr;
    for (std::size_t i = 0; i < list.size(); ++i) {
        PyObject* item = GpuTuple(list[i]);
        if (!item) {
            Py_DECREF(result);
            return nullptr;
        }
        PyTuple_SetItem(result, static_cast<Py_ssize_t>(i), item);
    }
    return result;
}

// clang-format off
PyMethodDef g_gpuMethods[] = {
    HOSTCAPS_METHOD(gpus)
    {nullptr, nullptr, 0, nullptr},
};
// clang-format on

}  // namespace hostcaps::binding
