#include "platform/linux/builtins.h"

namespace hostcaps::platform {

void RegisterLinuxBuiltinLibraries() {}

}  // namespace hostcaps::platform
