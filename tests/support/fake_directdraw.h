// The base of the tests' DirectDraw objects. Elsewhere the seam's
// IDirectDraw7 has only the five methods the snapshot calls; on Windows it is
// the SDK's COM interface, so this base answers every other method with
// DDERR_UNSUPPORTED and a fake overrides the five with HOSTCAPS_DD_METHOD
// (the COM calling convention: __stdcall on 32-bit Windows).
#pragma once

#include "platform/display.h"

namespace hostcaps::test {

#if defined(_WIN32)
// An override must carry the calling convention of the SDK's declaration, or it does not compile
// on 32-bit Windows. In the other branch the macro is empty, so one fake's source serves both.
#define HOSTCAPS_DD_METHOD STDMETHODCALLTYPE

// Stays abstract: AddRef, Release, GetCaps, GetDisplayMode and GetAvailableVidMem are left pure,
// so a fake that misses one of them cannot be instantiated. Apart from QueryInterface, the stubs
// write nothing through their out pointers, so a caller has to look at the HRESULT before it reads
// a result.
class DirectDraw7Base : public ::IDirectDraw7 {
public:
    // Lets a fake be deleted through a pointer to this base, as the COM interface has no virtual
    // destructor. Being new, it comes after the inherited methods in the virtual table, whose
    // order COM callers rely on.
    virtual ~DirectDraw7Base() = default;

    // COM wants the out pointer null when an interface is refused, so that a caller does not go on
    // with an old value. Every interface id is refused here, IUnknown's included.
    HRESULT HOSTCAPS_DD_METHOD QueryInterface(REFIID, void** object) override {
        if (object) *object = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT HOSTCAPS_DD_METHOD Compact() override { return DDERR_UNSUPPORTED; }
    HRESULT HOSTCAPS_DD_METHOD CreateClipper(DWORD, LPDIRECTDRAWCLIPPER*, IUnknown*) override {
        return DDERR_UNSUPPORTED;
    }
    HRESULT HOSTCAPS_DD_METHOD CreatePalette(DWORD, LPPALETTEENTRY, LPDIRECTDRAWPALETTE*, IUnknown*) override {
        return DDERR_UNSUPPORTED;
    }
    HRESULT HOSTCAPS_DD_METHOD CreateSurface(LPDDSURFACEDESC2, LPDIRECTDRAWSURFACE7*, IUnknown*) override {
        return DDERR_UNSUPPORTED;
    }
    HRESULT HOSTCAPS_DD_METHOD DuplicateSurface(LPDIRECTDRAWSURFACE7, LPDIRECTDRAWSURFACE7*) override {
        return DDERR_UNSUPPORTED;
    }
    // The callback is not called, so the caller sees a failed enumeration and not an empty list of
    // modes.
    HRESULT HOSTCAPS_DD_METHOD EnumDisplayModes(DWORD, LPDDSURFACEDESC2, LPVOID, LPDDENUMMODESCALLBACK2) override {
        return DDERR_UNSUPPORTED;
    }
    HRESULT HOSTCAPS_DD_METHOD EnumSurfaces(DWORD, LPDDSURFACEDESC2, LPVOID, LPDDENUMSURFACESCALLBACK7) override {
        return DDERR_UNSUPPORTED;
    }
    HRESULT HOSTCAPS_DD_METHOD FlipToGDISurface() override { return DDERR_UNSUPPORTED; }
    HRESULT HOSTCAPS_DD_METHOD GetFourCCCodes(LPDWORD, LPDWORD) override { return DDERR_UNSUPPORTED; }
    HRESULT HOSTCAPS_DD_METHOD GetGDISurface(LPDIRECTDRAWSURFACE7*) override { return DDERR_UNSUPPORTED; }
    HRESULT HOSTCAPS_DD_METHOD GetMonitorFrequency(LPDWORD) override { return DDERR_UNSUPPORTED; }
    HRESULT HOSTCAPS_DD_METHOD GetScanLine(LPDWORD) override { return DDERR_UNSUPPORTED; }
    HRESULT HOSTCAPS_DD_METHOD GetVerticalBlankStatus(WINBOOL*) override { return DDERR_UNSUPPORTED; }
    HRESULT HOSTCAPS_DD_METHOD Initialize(GUID*) override { return DDERR_UNSUPPORTED; }
    HRESULT HOSTCAPS_DD_METHOD RestoreDisplayMode() override { return DDERR_UNSUPPORTED; }
    HRESULT HOSTCAPS_DD_METHOD SetCooperativeLevel(HWND, DWORD) override { return DDERR_UNSUPPORTED; }
    HRESULT HOSTCAPS_DD_METHOD SetDisplayMode(DWORD, DWORD, DWORD, DWORD, DWORD) override { return DDERR_UNSUPPORTED; }
    HRESULT HOSTCAPS_DD_METHOD WaitForVerticalBlank(DWORD, HANDLE) override { return DDERR_UNSUPPORTED; }
    HRESULT HOSTCAPS_DD_METHOD GetSurfaceFromDC(HDC, LPDIRECTDRAWSURFACE7*) override { return DDERR_UNSUPPORTED; }
    HRESULT HOSTCAPS_DD_METHOD RestoreAllSurfaces() override { return DDERR_UNSUPPORTED; }
    HRESULT HOSTCAPS_DD_METHOD TestCooperativeLevel() override { return DDERR_UNSUPPORTED; }
    HRESULT HOSTCAPS_DD_METHOD GetDeviceIdentifier(LPDDDEVICEIDENTIFIER2, DWORD) override { return DDERR_UNSUPPORTED; }
    HRESULT HOSTCAPS_DD_METHOD StartModeTest(LPSIZE, DWORD, DWORD) override { return DDERR_UNSUPPORTED; }
    HRESULT HOSTCAPS_DD_METHOD EvaluateMode(DWORD, DWORD*) override { return DDERR_UNSUPPORTED; }
};
#else
#define HOSTCAPS_DD_METHOD

using DirectDraw7Base = platform::IDirectDraw7;
#endif

}  // namespace hostcaps::test
