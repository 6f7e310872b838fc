#include "core/display/render_snapshot.h"

#include <cstring>

#include "platform/display.h"

namespace hostcaps::display {

namespace {
RenderCap g_renderCap{};

std::int32_t Bits(std::uint32_t value) {
    std::int32_t out;
    std::memcpy(&out, &value, sizeof out);
    return out;
}
}  // namespace

RenderCap* ProcessRenderCap() { return &g_renderCap; }

RenderCap* SnapshotRenderCap() {
    using namespace platform;
    // Held so that the object is released on every way out, a failed create
    // that nevertheless handed one back included.
    DirectDrawRef dd;
    const HRESULT created = Display().DirectDrawCreateEx(nullptr, dd.Receive(), kIidDirectDraw7, nullptr);
    if (Failed(created) || !dd) return nullptr;

    // Each description is cleared before its query and its values are
    // stored whatever the query reports, so a failed query stores zeros.
    DDSURFACEDESC2 mode;
    std::memset(&mode, 0, sizeof mode);
    mode.dwSize = sizeof mode;
    dd->GetDisplayMode(&mode);
    g_renderCap.screenWidth = Bits(mode.dwWidth);
    g_renderCap.screenHeight = Bits(mode.dwHeight);
    g_renderCap.colorDepth = Bits(mode.ddpfPixelFormat.dwRGBBitCount);

    DDCAPS caps;
    std::memset(&caps, 0, sizeof caps);
    caps.dwSize = sizeof caps;
    dd->GetCaps(&caps, nullptr);
    g_renderCap.vramSize = Bits(caps.dwVidMemTotal);

    DDSCAPS2 local;
    std::memset(&local, 0, sizeof local);
    local.dwCaps = kDdsCapsVideoMemory | kDdsCapsLocalVidMem;
    DWORD total = 0;
    DWORD free = 0;
    dd->GetAvailableVidMem(&local, &total, &free);
    g_renderCap.totalMemory = Bits(total);
    g_renderCap.freeMemory = Bits(free);

    return &g_renderCap;
}

}  // namespace hostcaps::display

// The record table's view of this snapshot.
HOSTCAPS_DEFINE_SNAPSHOT(RenderCap, display::ProcessRenderCap, display::SnapshotRenderCap)
