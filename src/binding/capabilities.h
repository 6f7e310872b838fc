// The capabilities' entries, beside the 64 classic ones: one row each,
// X(name, flags), name the package's function it serves and the C function
// HOSTCAPS_ENTRY(name) its binding file defines, flags METH_NOARGS, METH_O
// or METH_VARARGS. Each returns plain Python values made from the
// capability's facts (binding/python_values.h); the module adds them to
// each module object it makes, after the classic entries.
#pragma once

#include "binding/entries.h"

// clang-format off
#define HOSTCAPS_CAPABILITY_ENTRIES(X)  \
    X(processor, METH_O)                \
    X(usable_cpus, METH_NOARGS)         \
    X(displays, METH_NOARGS)            \
    X(gpus, METH_NOARGS)                \
    X(power, METH_NOARGS)               \
    X(memory, METH_NOARGS)              \
    X(load, METH_VARARGS)               \
    X(clocks, METH_NOARGS)              \
    X(temperatures, METH_NOARGS)        \
    X(report, METH_O)                   \
    X(report_text, METH_VARARGS)        \
    X(report_metrics, METH_O)           \
    X(fields, METH_NOARGS)              \
    X(process_instance, METH_VARARGS)   \
    X(usage_read, METH_O)
// clang-format on

namespace hostcaps::binding {

#define HOSTCAPS_DECLARE_CAPABILITY_ENTRY(name, flags) HOSTCAPS_ENTRY(name);
HOSTCAPS_CAPABILITY_ENTRIES(HOSTCAPS_DECLARE_CAPABILITY_ENTRY)
#undef HOSTCAPS_DECLARE_CAPABILITY_ENTRY

}  // namespace hostcaps::binding
