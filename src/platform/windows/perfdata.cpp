// Which registry services are in use: the native ones unless a test
// installed others.
#include "platform/windows/perfdata.h"

namespace hostcaps::platform {

RegistryServices& Registry() { return ScopedRegistry::InUse(NativeRegistry()); }

}  // namespace hostcaps::platform
