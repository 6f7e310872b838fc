// Which registry services are in use: the native ones unless a test
// installed others.
#include "platform/perfdata.h"

namespace hostcaps::platform {

RegistryServices& Registry() { return ScopedRegistry::InUse(NativeRegistry()); }

}  // namespace hostcaps::platform
