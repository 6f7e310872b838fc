// Libraries that the Linux loader provides itself, registered with the
// built-in table the first time the native services are used.
#pragma once

namespace hostcaps::platform {

void RegisterLinuxBuiltinLibraries();

}  // namespace hostcaps::platform
