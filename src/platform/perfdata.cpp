// Which registry services are in use: the native ones unless a test
// installed others.
#include "platform/perfdata.h"

namespace hostcaps::platform {

namespace {
RegistryServices* g_registryOverride = nullptr;
}  // namespace

RegistryServices& Registry() { return g_registryOverride ? *g_registryOverride : NativeRegistry(); }

ScopedRegistry::ScopedRegistry(RegistryServices& services) : previous_(g_registryOverride) {
    g_registryOverride = &services;
}
ScopedRegistry::~ScopedRegistry() { g_registryOverride = previous_; }

}  // namespace hostcaps::platform
