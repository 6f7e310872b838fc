// The accessors of the two ARM64 seams.
#include "platform/arm64_processor.h"
#include "platform/arm64_system.h"

namespace hostcaps::platform {

Arm64ProcessorServices& Arm64Processor() { return ScopedArm64Processor::InUse(NativeArm64Processor()); }

Arm64SystemSource& Arm64System() { return ScopedArm64System::InUse(NativeArm64System()); }

}  // namespace hostcaps::platform
