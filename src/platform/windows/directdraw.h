// The DirectDraw 7 calls that the classic display record makes on Windows
// (render_ddraw.cpp), as an interface of their own. The default is
// DirectDraw itself (display_ddraw.cpp, which wraps its COM object); tests
// install a fake with ScopedDisplay.
//
// The descriptions keep DirectDraw 7's layout field for field (124 or, with
// the surface pointer of x86-64, 136 bytes; 380 and 16 bytes), so that
// their size fields carry the values DirectDraw checks (seam_checks.cpp).
#pragma once

#include <cstdint>

#include "platform/scoped_override.h"
#include "platform/windows/types.h"

namespace hostcaps::platform {

HOSTCAPS_SEAM_CONSTANT(HRESULT, kDdOk, DD_OK, 0)
HOSTCAPS_SEAM_CONSTANT(HRESULT, kDdErrGeneric, DDERR_GENERIC, static_cast<HRESULT>(0x80004005u))
HOSTCAPS_SEAM_CONSTANT(HRESULT, kDdErrUnsupported, DDERR_UNSUPPORTED, static_cast<HRESULT>(0x80004001u))
HOSTCAPS_SEAM_CONSTANT(HRESULT, kDdErrInvalidParams, DDERR_INVALIDPARAMS, static_cast<HRESULT>(0x80070057u))
HOSTCAPS_SEAM_CONSTANT(HRESULT, kDdErrOutOfMemory, DDERR_OUTOFMEMORY, static_cast<HRESULT>(0x8007000Eu))
HOSTCAPS_SEAM_CONSTANT(HRESULT, kDdErrNoDirectDrawHw, DDERR_NODIRECTDRAWHW, static_cast<HRESULT>(0x88760233u))
HOSTCAPS_SEAM_CONSTANT(HRESULT, kDdErrInvalidDirectDrawGuid, DDERR_INVALIDDIRECTDRAWGUID,
                       static_cast<HRESULT>(0x88760231u))
HOSTCAPS_SEAM_CONSTANT(HRESULT, kENoInterface, E_NOINTERFACE, static_cast<HRESULT>(0x80004002u))
HOSTCAPS_SEAM_CONSTANT(HRESULT, kClassENoAggregation, CLASS_E_NOAGGREGATION, static_cast<HRESULT>(0x80040110u))

constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }
constexpr bool Failed(HRESULT hr) { return hr < 0; }

// {15E65EC0-3B9C-11D2-B92F-00609797EA5B}
inline constexpr GUID kIidDirectDraw7 = {
    0x15E65EC0u, 0x3B9Cu, 0x11D2u, {0xB9, 0x2F, 0x00, 0x60, 0x97, 0x97, 0xEA, 0x5B}};

// Surface capability bits.
HOSTCAPS_SEAM_CONSTANT(std::uint32_t, kDdsCapsVideoMemory, DDSCAPS_VIDEOMEMORY, 0x00004000u)
HOSTCAPS_SEAM_CONSTANT(std::uint32_t, kDdsCapsLocalVidMem, DDSCAPS_LOCALVIDMEM, 0x10000000u)
HOSTCAPS_SEAM_CONSTANT(std::uint32_t, kDdsCapsNonLocalVidMem, DDSCAPS_NONLOCALVIDMEM, 0x20000000u)

// Surface description flags (which fields are valid).
HOSTCAPS_SEAM_CONSTANT(std::uint32_t, kDdsdCaps, DDSD_CAPS, 0x00000001u)
HOSTCAPS_SEAM_CONSTANT(std::uint32_t, kDdsdHeight, DDSD_HEIGHT, 0x00000002u)
HOSTCAPS_SEAM_CONSTANT(std::uint32_t, kDdsdWidth, DDSD_WIDTH, 0x00000004u)
HOSTCAPS_SEAM_CONSTANT(std::uint32_t, kDdsdPitch, DDSD_PITCH, 0x00000008u)
HOSTCAPS_SEAM_CONSTANT(std::uint32_t, kDdsdPixelFormat, DDSD_PIXELFORMAT, 0x00001000u)
HOSTCAPS_SEAM_CONSTANT(std::uint32_t, kDdsdRefreshRate, DDSD_REFRESHRATE, 0x00040000u)

// Pixel format flags.
HOSTCAPS_SEAM_CONSTANT(std::uint32_t, kDdpfPaletteIndexed8, DDPF_PALETTEINDEXED8, 0x00000020u)
HOSTCAPS_SEAM_CONSTANT(std::uint32_t, kDdpfRgb, DDPF_RGB, 0x00000040u)

struct DDSCAPS {
    std::uint32_t dwCaps;
};

struct DDSCAPS2 {
    std::uint32_t dwCaps;
    std::uint32_t dwCaps2;
    std::uint32_t dwCaps3;
    std::uint32_t dwCaps4;
};

struct DDCOLORKEY {
    std::uint32_t dwColorSpaceLowValue;
    std::uint32_t dwColorSpaceHighValue;
};

struct DDPIXELFORMAT {
    std::uint32_t dwSize;
    std::uint32_t dwFlags;
    std::uint32_t dwFourCC;
    std::uint32_t dwRGBBitCount;
    std::uint32_t dwRBitMask;
    std::uint32_t dwGBitMask;
    std::uint32_t dwBBitMask;
    std::uint32_t dwRGBAlphaBitMask;
};

struct DDSURFACEDESC2 {
    std::uint32_t dwSize;
    std::uint32_t dwFlags;
    std::uint32_t dwHeight;
    std::uint32_t dwWidth;
    std::int32_t lPitch;
    std::uint32_t dwBackBufferCount;
    std::uint32_t dwRefreshRate;  // shares its place with the mip-map count
    std::uint32_t dwAlphaBitDepth;
    std::uint32_t dwReserved;
    void* lpSurface;  // surface memory: never read here
    DDCOLORKEY ddckCKDestOverlay;
    DDCOLORKEY ddckCKDestBlt;
    DDCOLORKEY ddckCKSrcOverlay;
    DDCOLORKEY ddckCKSrcBlt;
    DDPIXELFORMAT ddpfPixelFormat;
    DDSCAPS2 ddsCaps;
    std::uint32_t dwTextureStage;
};

struct DDCAPS {
    std::uint32_t dwSize;
    std::uint32_t dwCaps;
    std::uint32_t dwCaps2;
    std::uint32_t dwCKeyCaps;
    std::uint32_t dwFXCaps;
    std::uint32_t dwFXAlphaCaps;
    std::uint32_t dwPalCaps;
    std::uint32_t dwSVCaps;
    std::uint32_t dwAlphaBltConstBitDepths;
    std::uint32_t dwAlphaBltPixelBitDepths;
    std::uint32_t dwAlphaBltSurfaceBitDepths;
    std::uint32_t dwAlphaOverlayConstBitDepths;
    std::uint32_t dwAlphaOverlayPixelBitDepths;
    std::uint32_t dwAlphaOverlaySurfaceBitDepths;
    std::uint32_t dwZBufferBitDepths;
    std::uint32_t dwVidMemTotal;
    std::uint32_t dwVidMemFree;
    std::uint32_t dwMaxVisibleOverlays;
    std::uint32_t dwCurrVisibleOverlays;
    std::uint32_t dwNumFourCCCodes;
    std::uint32_t dwAlignBoundarySrc;
    std::uint32_t dwAlignSizeSrc;
    std::uint32_t dwAlignBoundaryDest;
    std::uint32_t dwAlignSizeDest;
    std::uint32_t dwAlignStrideAlign;
    std::uint32_t dwRops[8];
    DDSCAPS ddsOldCaps;
    std::uint32_t dwMinOverlayStretch;
    std::uint32_t dwMaxOverlayStretch;
    std::uint32_t dwMinLiveVideoStretch;
    std::uint32_t dwMaxLiveVideoStretch;
    std::uint32_t dwMinHwCodecStretch;
    std::uint32_t dwMaxHwCodecStretch;
    std::uint32_t dwReserved1;
    std::uint32_t dwReserved2;
    std::uint32_t dwReserved3;
    std::uint32_t dwSVBCaps;
    std::uint32_t dwSVBCKeyCaps;
    std::uint32_t dwSVBFXCaps;
    std::uint32_t dwSVBRops[8];
    std::uint32_t dwVSBCaps;
    std::uint32_t dwVSBCKeyCaps;
    std::uint32_t dwVSBFXCaps;
    std::uint32_t dwVSBRops[8];
    std::uint32_t dwSSBCaps;
    std::uint32_t dwSSBCKeyCaps;
    std::uint32_t dwSSBFXCaps;
    std::uint32_t dwSSBRops[8];
    std::uint32_t dwMaxVideoPorts;
    std::uint32_t dwCurrVideoPorts;
    std::uint32_t dwSVBCaps2;
    std::uint32_t dwNLVBCaps;
    std::uint32_t dwNLVBCaps2;
    std::uint32_t dwNLVBCKeyCaps;
    std::uint32_t dwNLVBFXCaps;
    std::uint32_t dwNLVBRops[8];
    DDSCAPS2 ddsCaps;
};

static_assert(sizeof(DDSCAPS2) == 16, "DDSCAPS2 layout");
static_assert(sizeof(DDPIXELFORMAT) == 32, "DDPIXELFORMAT layout");
static_assert(sizeof(DDSURFACEDESC2) == (sizeof(void*) == 8 ? 136 : 124), "DDSURFACEDESC2 layout");
static_assert(sizeof(DDCAPS) == 380, "DDCAPS layout");

// The DirectDraw object: one display driver, asked for its mode, its
// capabilities and its memory. Counted like a COM interface; the last
// Release ends it and everything it holds.
class IDirectDraw7 {
public:
    // The current display mode. desc->dwSize must be sizeof(DDSURFACEDESC2).
    virtual HRESULT GetDisplayMode(DDSURFACEDESC2* desc) = 0;
    // Driver capabilities into driverCaps, emulation capabilities into
    // helCaps; either may be null, not both. dwSize must be sizeof(DDCAPS).
    virtual HRESULT GetCaps(DDCAPS* driverCaps, DDCAPS* helCaps) = 0;
    // Total and free bytes of the memory that caps->dwCaps names; total or
    // free may be null.
    virtual HRESULT GetAvailableVidMem(DDSCAPS2* caps, DWORD* total, DWORD* free) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    virtual ~IDirectDraw7() = default;
};

// The reference count of an implementation of the interface: one reference
// when made; the last Release deletes it.
class CountedDirectDraw : public IDirectDraw7 {
public:
    ULONG AddRef() final { return ++references_; }
    ULONG Release() final {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

protected:
    ~CountedDirectDraw() override = default;

private:
    ULONG references_ = 1;
};

class DisplayServices {
public:
    virtual ~DisplayServices() = default;
    // Creates a DirectDraw object on the driver that `driver` names (null:
    // the active display driver). On success *object holds an interface of
    // one reference; on failure it is normally null, and a non-null one
    // must still be released.
    virtual HRESULT DirectDrawCreateEx(const GUID* driver, IDirectDraw7** object, const GUID& iid, void* outer) = 0;
};

// DirectDraw itself.
DisplayServices& NativeDisplay();

// The services in use: the native ones unless a test installed others.
DisplayServices& Display();

// Installs display services for the lifetime of the object (tests),
// restoring the previous ones afterwards.
using ScopedDisplay = ScopedOverride<DisplayServices>;

// Holds one reference to a DirectDraw object and releases it when it goes
// out of scope, on every path.
class DirectDrawRef {
public:
    DirectDrawRef() = default;
    explicit DirectDrawRef(IDirectDraw7* object) : object_(object) {}
    ~DirectDrawRef() { Reset(); }
    DirectDrawRef(const DirectDrawRef&) = delete;
    DirectDrawRef& operator=(const DirectDrawRef&) = delete;

    // The slot for a create call to fill; releases what was held.
    IDirectDraw7** Receive() {
        Reset();
        return &object_;
    }
    void Reset() {
        if (object_) {
            IDirectDraw7* held = object_;
            object_ = nullptr;
            held->Release();
        }
    }
    IDirectDraw7* get() const { return object_; }
    IDirectDraw7* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    IDirectDraw7* object_ = nullptr;
};

}  // namespace hostcaps::platform
