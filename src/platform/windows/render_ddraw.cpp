// The classic display record's figures on Windows: DirectDraw 7's display
// mode, driver capabilities and local video memory, asked of the active
// display driver's object (directdraw.h).
#include <cstring>

#include "platform/render_source.h"
#include "platform/windows/directdraw.h"

namespace hostcaps::platform {

DisplayServices& Display() { return ScopedDisplay::InUse(NativeDisplay()); }

namespace {

class DirectDrawRender final : public RenderSource {
public:
    RenderAnswer Read(RenderFigures* figures) override {
        // Held so that the object is released on every way out, a failed
        // create that nevertheless handed one back included.
        DirectDrawRef dd;
        const HRESULT created = Display().DirectDrawCreateEx(nullptr, dd.Receive(), kIidDirectDraw7, nullptr);
        if (Failed(created) || !dd) return RenderAnswer::kUnavailable;

        // Each description is cleared before its query and its values are
        // stored whatever the query reports, so a failed query stores zeros.
        DDSURFACEDESC2 mode;
        std::memset(&mode, 0, sizeof mode);
        mode.dwSize = sizeof mode;
        dd->GetDisplayMode(&mode);
        figures->width = mode.dwWidth;
        figures->height = mode.dwHeight;
        figures->bitsPerPixel = mode.ddpfPixelFormat.dwRGBBitCount;

        DDCAPS caps;
        std::memset(&caps, 0, sizeof caps);
        caps.dwSize = sizeof caps;
        dd->GetCaps(&caps, nullptr);
        figures->vramSize = caps.dwVidMemTotal;

        DDSCAPS2 local;
        std::memset(&local, 0, sizeof local);
        local.dwCaps = kDdsCapsVideoMemory | kDdsCapsLocalVidMem;
        DWORD total = 0;
        DWORD free = 0;
        dd->GetAvailableVidMem(&local, &total, &free);
        figures->totalMemory = total;
        figures->freeMemory = free;
        return RenderAnswer::kRead;
    }
};

}  // namespace

RenderSource& NativeRenderSource() {
    static DirectDrawRender render;
    return render;
}

}  // namespace hostcaps::platform
