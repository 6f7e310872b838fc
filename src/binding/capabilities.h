// The native functions of the capabilities that come beside the 64 seed
// entries. Each capability's binding file defines one method array, made of
// HOSTCAPS_METHOD rows (binding/method_table.h) and ended by
// {nullptr, nullptr, 0, nullptr}, in namespace hostcaps::binding:
//
//     PyMethodDef g_processorMethods[] = {
//         HOSTCAPS_METHOD(processor)
//         {nullptr, nullptr, 0, nullptr},
//     };
//
// and adds one line to the list below, X(g_processorMethods). The module adds
// every listed array to each module object it makes (PyModule_AddFunctions),
// after the seed entries.
#pragma once

#include "binding/python_api.h"

// clang-format off
#define HOSTCAPS_CAPABILITY_METHODS(X) \
    X(g_processorMethods)              \
    X(g_displayMethods)                \
    X(g_powerMethods)                  \
    X(g_gpuMethods)                    \
    X(g_memoryMethods)
// clang-format on

namespace hostcaps::binding {

#define HOSTCAPS_DECLARE_CAPABILITY_METHODS(methods) extern PyMethodDef methods[];
HOSTCAPS_CAPABILITY_METHODS(HOSTCAPS_DECLARE_CAPABILITY_METHODS)
#undef HOSTCAPS_DECLARE_CAPABILITY_METHODS

}  // namespace hostcaps::binding
