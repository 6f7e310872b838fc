// Which display services are in use: the native ones unless a test
// installed others.
#include "platform/display.h"

namespace hostcaps::platform {

DisplayServices& Display() { return ScopedDisplay::InUse(NativeDisplay()); }

}  // namespace hostcaps::platform
