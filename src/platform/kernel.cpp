// Which kernel services are in use, and the module's own handle.
#include "platform/kernel.h"

namespace hostcaps::platform {

namespace {
HMODULE g_moduleHandle = nullptr;
}  // namespace

KernelServices& Kernel() { return ScopedKernel::InUse(NativeKernel()); }

void SetModuleHandle(HMODULE module) { g_moduleHandle = module; }
HMODULE ModuleHandle() { return g_moduleHandle; }

}  // namespace hostcaps::platform
