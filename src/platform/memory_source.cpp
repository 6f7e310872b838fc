// The accessors of the memory and load sources.
#include "platform/memory_source.h"

namespace hostcaps::platform {

MemorySource& Memory() { return ScopedMemorySource::InUse(NativeMemorySource()); }
LoadSource& Load() { return ScopedLoadSource::InUse(NativeLoadSource()); }

}  // namespace hostcaps::platform
