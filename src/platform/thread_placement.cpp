// Which thread placement is in use.
#include "platform/thread_placement.h"

namespace hostcaps::platform {

ThreadPlacement& Placement() { return ScopedThreadPlacement::InUse(NativeThreadPlacement()); }

}  // namespace hostcaps::platform
