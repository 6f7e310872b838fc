// The display services on Windows: DirectDraw 7 itself, ddraw.dll linked at
// load time (its import library is libddraw.a).
#include "platform/display.h"
#include "platform/windows/sdk.h"

namespace hostcaps::platform {

namespace {

class DirectDrawDisplay final : public DisplayServices {
public:
    HRESULT DirectDrawCreateEx(const GUID* driver, IDirectDraw7** object, const GUID& iid, void* outer) override {
        if (!object) return kDdErrInvalidParams;
        *object = nullptr;
        void* created = nullptr;
        const HRESULT hr =
            ::DirectDrawCreateEx(const_cast<GUID*>(driver), &created, iid, static_cast<IUnknown*>(outer));
        *object = static_cast<IDirectDraw7*>(created);
        return hr;
    }
};

}  // namespace

DisplayServices& NativeDisplay() {
    static DirectDrawDisplay display;
    return display;
}

}  // namespace hostcaps::platform
