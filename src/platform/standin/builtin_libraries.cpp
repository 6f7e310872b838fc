// Libraries that the stand-ins provide themselves.
#include "platform/loader.h"
#include "platform/standin/pdh.h"

namespace hostcaps::platform {

void RegisterPlatformBuiltinLibraries() {
    // The PDH stand-in answers for the Performance Data Helper.
    RegisterDefaultBuiltinLibrary(HOSTCAPS_W("PDH.dll"), pdh::Exports());
}

}  // namespace hostcaps::platform
