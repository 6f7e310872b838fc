// Placeholder until the display service lands: no display.
#include "system/render_snapshot.h"

namespace hostcaps {

namespace {
RenderCap g_renderCap{};
}

RenderCap* ProcessRenderCap() { return &g_renderCap; }

RenderCap* SnapshotRenderCap() { return nullptr; }

}  // namespace hostcaps
