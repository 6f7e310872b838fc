/*
 * Answers display mode, capability and video memory queries from two sources that the caller's
 * display provides. CreateDirectDraw checks its arguments, reads the mode and hands it to a new
 * object together with a memory source that has not been read yet. Mode queries are answered from
 * that saved copy, while the first query needing adapter memory reads the source and keeps the
 * figures for later ones.
 */
#include "platform/standin/directdraw.h"

#include <cstring>
#include <new>
#include <utility>

namespace hostcaps::platform::standin {

namespace {

class DirectDraw final : public CountedDirectDraw {
public:
    DirectDraw(const DisplayMode& mode, std::unique_ptr<VideoMemorySource> memory)
        : mode_(mode), memorySource_(std::move(memory)) {}

    HRESULT GetDisplayMode(DDSURFACEDESC2* desc) override {
        // The caller must set dwSize beforehand; a mismatch is refused before anything is written.
        if (!desc || desc->dwSize != sizeof(DDSURFACEDESC2)) return kDdErrInvalidParams;
        desc->dwFlags = kDdsdWidth | kDdsdHeight | kDdsdPitch | kDdsdPixelFormat;
        desc->dwWidth = mode_.width;
        desc->dwHeight = mode_.height;
        // Bytes per row, rounded up to a whole byte: 1366 pixels at 1 bit give (1366 + 7) / 8 =
        // 171. The 64-bit product keeps a large width times depth from wrapping before the
        // division.
        desc->lPitch =
            static_cast<std::int32_t>((static_cast<std::uint64_t>(mode_.width) * mode_.bitsPerPixel + 7) / 8);
        DDPIXELFORMAT& pf = desc->ddpfPixelFormat;
        std::memset(&pf, 0, sizeof pf);
        pf.dwSize = sizeof pf;
        pf.dwRGBBitCount = mode_.bitsPerPixel;
        pf.dwFlags = kDdpfRgb | (mode_.paletted ? kDdpfPaletteIndexed8 : 0u);
        pf.dwRBitMask = mode_.redMask;
        pf.dwGBitMask = mode_.greenMask;
        pf.dwBBitMask = mode_.blueMask;
        return kDdOk;
    }

    HRESULT GetCaps(DDCAPS* driverCaps, DDCAPS* helCaps) override {
        if (!driverCaps && !helCaps) return kDdErrInvalidParams;
        // Both sizes are checked before either structure is filled, so a refused call leaves both
        // untouched.
        if ((driverCaps && driverCaps->dwSize != sizeof(DDCAPS)) || (helCaps && helCaps->dwSize != sizeof(DDCAPS)))
            return kDdErrInvalidParams;
        if (driverCaps) {
            // Fetched only for driver capabilities, so a call asking for emulation alone does not
            // trigger the memory read.
            const VideoMemory& memory = Memory();
            std::memset(driverCaps, 0, sizeof *driverCaps);
            driverCaps->dwSize = sizeof *driverCaps;
            driverCaps->dwVidMemTotal = ClampToUint32(memory.total);
            driverCaps->dwVidMemFree = ClampToUint32(memory.free);
        }
        if (helCaps) {
            // Emulation has no video memory of its own.
            std::memset(helCaps, 0, sizeof *helCaps);
            helCaps->dwSize = sizeof *helCaps;
        }
        return kDdOk;
    }

    HRESULT GetAvailableVidMem(DDSCAPS2* caps, DWORD* total, DWORD* free) override {
        if (!caps) return kDdErrInvalidParams;
        std::uint64_t t = 0, f = 0;
        // Non-local (system memory the adapter maps) is not reported by the
        // adapters' sources; local memory is what they give.
        if (!(caps->dwCaps & kDdsCapsNonLocalVidMem)) {
            // A request with the non-local flag skips this, so it succeeds with zeros and leaves
            // the source unread.
            const VideoMemory& memory = Memory();
            t = memory.total;
            f = memory.free;
        }
        if (total) *total = ClampToUint32(t);
        if (free) *free = ClampToUint32(f);
        return kDdOk;
    }

private:
    ~DirectDraw() override = default;

    // Reads the source once, then releases it; the null pointer marks the figures as cached. The
    // free amount therefore stays as it was at the first query, even if usage changes later.
    const VideoMemory& Memory() {
        if (memorySource_) {
            memory_ = memorySource_->Read();
            memorySource_.reset();
        }
        return memory_;
    }

    DisplayMode mode_;
    std::unique_ptr<VideoMemorySource> memorySource_;  // null once read
    VideoMemory memory_;
};

}  // namespace

HRESULT CreateDirectDraw(DisplayModeSource& display, const GUID* driver, IDirectDraw7** object, const GUID& iid,
                         void* outer) {
    // The result is cleared right after this check, so every later failure leaves the caller with
    // a null object.
    if (!object) return kDdErrInvalidParams;
    *object = nullptr;
    if (iid != kIidDirectDraw7) return kENoInterface;
    if (outer) return kClassENoAggregation;
    if (driver) return kDdErrInvalidDirectDrawGuid;  // only the active display driver
    DisplayMode mode;
    if (!display.ReadMode(&mode)) return kDdErrNoDirectDrawHw;
    // Requested only after ReadMode succeeds, because the source belongs to the display whose mode
    // was just read.
    std::unique_ptr<VideoMemorySource> memory = display.NewVideoMemorySource();
    if (!memory) return kDdErrOutOfMemory;
    auto* dd = new (std::nothrow) DirectDraw(mode, std::move(memory));
    if (!dd) return kDdErrOutOfMemory;
    *object = dd;
    return kDdOk;
}

}  // namespace hostcaps::platform::standin
