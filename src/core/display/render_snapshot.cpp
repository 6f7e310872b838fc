/*
 * Fills the process-wide record from one of two sources. SnapshotRenderCap asks the render source
 * first; only the answer that there is no service makes it compose the figures from the monitor
 * and adapter sources. The figures gather in a local and reach the record after success, so a
 * failed call leaves earlier values in place.
 */
#include "core/display/render_snapshot.h"

#include <cstring>

#include "platform/adapters.h"
#include "platform/monitors.h"
#include "platform/render_source.h"

namespace hostcaps::display {

namespace {
RenderCap g_renderCap{};

// Keeps the bit pattern for the record's signed fields: 0xFFFFFFFF, a clamped size, is stored as
// -1.
std::int32_t Bits(std::uint32_t value) {
    std::int32_t out;
    std::memcpy(&out, &value, sizeof out);
    return out;
}
}  // namespace

RenderCap* ProcessRenderCap() { return &g_renderCap; }

// 5 GiB gives 0xFFFFFFFF, where a plain cast would wrap to 1 GiB.
std::uint32_t ClampToUint32(std::uint64_t bytes) {
    return bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(bytes);
}

bool ComposeRenderFigures(platform::RenderFigures* figures) {
    const platform::MonitorList list = platform::Monitors().ListMonitors();
    // An answered list can still lack a screen mode, so both are tested before anything is
    // written.
    if (list.status != platform::MonitorStatus::kAnswered || !list.screen) return false;
    figures->width = list.screen->width;
    figures->height = list.screen->height;
    figures->bitsPerPixel = list.screen->bitsPerPixel;
    // The memory only once a display answered.
    const platform::DisplayMemory memory = platform::Adapters().BootMemory();
    figures->vramSize = figures->totalMemory = ClampToUint32(memory.total);
    figures->freeMemory = ClampToUint32(memory.free);
    return true;
}

RenderCap* SnapshotRenderCap() {
    platform::RenderFigures f;
    switch (platform::Renders().Read(&f)) {
        case platform::RenderAnswer::kRead:
            break;
        case platform::RenderAnswer::kNoService:
            if (ComposeRenderFigures(&f)) break;
            return nullptr;
        case platform::RenderAnswer::kUnavailable:
            return nullptr;
    }
    g_renderCap.screenWidth = Bits(f.width);
    g_renderCap.screenHeight = Bits(f.height);
    g_renderCap.colorDepth = Bits(f.bitsPerPixel);
    g_renderCap.vramSize = Bits(f.vramSize);
    g_renderCap.totalMemory = Bits(f.totalMemory);
    g_renderCap.freeMemory = Bits(f.freeMemory);
    return &g_renderCap;
}

}  // namespace hostcaps::display

// The record table's view of this snapshot.
HOSTCAPS_DEFINE_SNAPSHOT(RenderCap, display::ProcessRenderCap, display::SnapshotRenderCap)
