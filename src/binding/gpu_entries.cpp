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
#include "binding/python_values.h"
#include "core/gpu/gpus.h"

namespace hostcaps::binding {

namespace {

PyObject* GpuTuple(const gpu::Gpu& g) {
#define HOSTCAPS_GPU_VALUE(member, key) Value(g.member),
    return TupleOf({HOSTCAPS_GPU_FIELDS(HOSTCAPS_GPU_VALUE)});
#undef HOSTCAPS_GPU_VALUE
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
    return TupleOfEach(list, GpuTuple);
}

// clang-format off
PyMethodDef g_gpuMethods[] = {
    HOSTCAPS_METHOD(gpus)
    {nullptr, nullptr, 0, nullptr},
};
// clang-format on

}  // namespace hostcaps::binding
