// Which render source is in use: the native one unless a test installed
// another.
#include "platform/render_source.h"

namespace hostcaps::platform {

RenderSource& Renders() { return ScopedRenderSource::InUse(NativeRenderSource()); }

}  // namespace hostcaps::platform
