// Libraries that the Linux platform provides itself.
#include "platform/linux/pdh_provider.h"
#include "platform/loader.h"

namespace hostcaps::platform {

void RegisterPlatformBuiltinLibraries() {
    // The performance-data provider answers for the Performance Data Helper.
    RegisterDefaultBuiltinLibrary(HOSTCAPS_W("PDH.dll"), pdh::Exports());
}

}  // namespace hostcaps::platform
