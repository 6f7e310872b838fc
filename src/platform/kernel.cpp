// Which kernel services are in use, and the module's own address.
#include "platform/kernel.h"

namespace hostcaps::platform {

namespace {
const void* g_ownModule = nullptr;
}  // namespace

KernelServices& Kernel() { return ScopedKernel::InUse(NativeKernel()); }

void SetOwnModule(const void* module) { g_ownModule = module; }
const void* OwnModule() { return g_ownModule; }

}  // namespace hostcaps::platform
