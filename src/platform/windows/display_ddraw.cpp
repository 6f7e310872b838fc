// The display services on Windows: DirectDraw 7 itself. ddraw.dll is loaded
// by the first create and kept for the life of the process, as a library
// linked at load time would be; programs that never ask for the display
// (the native tests, most module calls) never map it and DirectDraw's own
// 3-D runtime.
#include <type_traits>

#include "platform/display.h"
#include "platform/windows/kept_entry.h"
#include "platform/windows/sdk.h"

namespace hostcaps::platform {

namespace {

using DirectDrawCreateExFn = HRESULT(WINAPI*)(GUID*, LPVOID*, REFIID, IUnknown*);
// The SDK's declaration, calling convention included.
static_assert(std::is_same_v<DirectDrawCreateExFn, decltype(&::DirectDrawCreateEx)>, "DirectDrawCreateEx");

DirectDrawCreateExFn CreateEntry() {
    static const auto entry = LoadKeptEntry<DirectDrawCreateExFn>(L"ddraw.dll", "DirectDrawCreateEx");
    return entry;
}

class DirectDrawDisplay final : public DisplayServices {
public:
    HRESULT DirectDrawCreateEx(const GUID* driver, IDirectDraw7** object, const GUID& iid, void* outer) override {
        if (!object) return kDdErrInvalidParams;
        *object = nullptr;
        const DirectDrawCreateExFn create = CreateEntry();
        if (!create) return kDdErrNoDirectDrawHw;
        void* created = nullptr;
        const HRESULT hr = create(const_cast<GUID*>(driver), &created, iid, static_cast<IUnknown*>(outer));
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
