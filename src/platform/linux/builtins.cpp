#include "platform/linux/builtins.h"

#include "platform/kernel.h"
#include "platform/linux/pdh_provider.h"

namespace hostcaps::platform {

void RegisterLinuxBuiltinLibraries() {
    // The performance-data provider answers for the Performance Data Helper.
    RegisterDefaultBuiltinLibrary(u"PDH.dll", pdh::Exports());
}

}  // namespace hostcaps::platform
