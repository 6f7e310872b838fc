// Which adapter source is in use: the native one unless a test installed
// another.
#include "platform/adapters.h"

namespace hostcaps::platform {

AdapterSource& Adapters() { return ScopedAdapters::InUse(NativeAdapters()); }

}  // namespace hostcaps::platform
