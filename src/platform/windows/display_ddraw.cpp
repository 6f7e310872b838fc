// The display services on Windows: DirectDraw 7 itself. ddraw.dll is loaded
// by the first create and kept for the life of the process, as a library
// linked at load time would be; programs that never ask for the display
// (the native tests, most module calls) never map it and DirectDraw's own
// 3-D runtime.
#include <new>
#include <type_traits>

#include "platform/windows/directdraw.h"
#include "platform/windows/kept_entry.h"
#include "platform/windows/sdk.h"

namespace hostcaps::platform {

namespace {

using DirectDrawCreateExFn = HRESULT(WINAPI*)(::GUID*, LPVOID*, REFIID, IUnknown*);
// The SDK's declaration, calling convention included.
static_assert(std::is_same_v<DirectDrawCreateExFn, decltype(&::DirectDrawCreateEx)>, "DirectDrawCreateEx");

DirectDrawCreateExFn CreateEntry() {
    static const auto entry = LoadKeptEntry<DirectDrawCreateExFn>(L"ddraw.dll", "DirectDrawCreateEx");
    return entry;
}

// The seam's DirectDraw object over DirectDraw's own: each call passes the
// seam's description on as the SDK's (the layouts are the same,
// seam_checks.cpp), and the one COM reference it holds is released with
// its last reference.
class ComDirectDraw final : public CountedDirectDraw {
public:
    explicit ComDirectDraw(::IDirectDraw7* com) : com_(com) {}

    HRESULT GetDisplayMode(DDSURFACEDESC2* desc) override {
        return com_->GetDisplayMode(reinterpret_cast<::DDSURFACEDESC2*>(desc));
    }
    HRESULT GetCaps(DDCAPS* driverCaps, DDCAPS* helCaps) override {
        return com_->GetCaps(reinterpret_cast<::DDCAPS*>(driverCaps), reinterpret_cast<::DDCAPS*>(helCaps));
    }
    HRESULT GetAvailableVidMem(DDSCAPS2* caps, DWORD* total, DWORD* free) override {
        return com_->GetAvailableVidMem(reinterpret_cast<::DDSCAPS2*>(caps), total, free);
    }

private:
    ~ComDirectDraw() override { com_->Release(); }

    ::IDirectDraw7* com_;
};

class DirectDrawDisplay final : public DisplayServices {
public:
    HRESULT DirectDrawCreateEx(const GUID* driver, IDirectDraw7** object, const GUID& iid, void* outer) override {
        if (!object) return kDdErrInvalidParams;
        *object = nullptr;
        const DirectDrawCreateExFn create = CreateEntry();
        if (!create) return kDdErrNoDirectDrawHw;
        void* created = nullptr;
        const HRESULT hr = create(reinterpret_cast<::GUID*>(const_cast<GUID*>(driver)), &created,
                                  reinterpret_cast<const ::GUID&>(iid), static_cast<IUnknown*>(outer));
        if (!created) return hr;
        // What DirectDraw handed back, even with a failure, is the caller's
        // to release.
        auto* com = static_cast<::IDirectDraw7*>(created);
        auto* wrapped = new (std::nothrow) ComDirectDraw(com);
        if (!wrapped) {
            com->Release();
            return kDdErrOutOfMemory;
        }
        *object = wrapped;
        return hr;
    }
};

}  // namespace

DisplayServices& NativeDisplay() {
    static DirectDrawDisplay display;
    return display;
}

}  // namespace hostcaps::platform
