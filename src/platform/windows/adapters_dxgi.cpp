// The display adapters on Windows: DXGI's adapters (CreateDXGIFactory1,
// EnumAdapters1, GetDesc1). dxgi.dll is loaded at the first listing and
// kept, as ddraw.dll is; a system without it lists no adapters.
#include <type_traits>

#include "platform/adapters.h"
#include "platform/wide.h"
#include "platform/windows/kept_entry.h"
#include "platform/windows/sdk.h"

namespace hostcaps::platform {

namespace {

using CreateFactoryFn = HRESULT(WINAPI*)(REFIID, void**);
// The SDK's declaration, calling convention included.
static_assert(std::is_same_v<CreateFactoryFn, decltype(&::CreateDXGIFactory1)>, "CreateDXGIFactory1");

// {770AAE78-F26F-4DBA-A829-253C83D1B387}
constexpr ::GUID kIidFactory1 = {0x770AAE78u, 0xF26Fu, 0x4DBAu, {0xA8, 0x29, 0x25, 0x3C, 0x83, 0xD1, 0xB3, 0x87}};

// More adapters than any machine has: a listing that does not end is cut.
constexpr UINT kAdapterLimit = 64;

CreateFactoryFn FactoryEntry() {
    static const auto entry = LoadKeptEntry<CreateFactoryFn>(L"dxgi.dll", "CreateDXGIFactory1");
    return entry;
}

AdapterRecord FromDescription(const DXGI_ADAPTER_DESC1& desc, bool first) {
    AdapterRecord a;
    const std::size_t length = WideLength(desc.Description, sizeof desc.Description / sizeof desc.Description[0]);
    a.name = WideToUtf8(WideStringView(desc.Description, length));
    while (!a.name.empty() && a.name.back() == ' ') a.name.pop_back();
    a.vendorId = desc.VendorId;
    a.deviceId = desc.DeviceId;
    // DXGI says nothing of the driver's name or of integration.
    a.vramBytes = static_cast<std::uint64_t>(desc.DedicatedVideoMemory);
    a.sharedBytes = static_cast<std::uint64_t>(desc.SharedSystemMemory);
    a.boot = first;  // DXGI lists the adapter of the primary desktop first
    return a;
}

class DxgiAdapters final : public AdapterSource {
public:
    std::vector<AdapterRecord> ListAdapters() override {
        std::vector<AdapterRecord> adapters;
        const CreateFactoryFn create = FactoryEntry();
        IDXGIFactory1* factory = nullptr;
        if (!create || FAILED(create(kIidFactory1, reinterpret_cast<void**>(&factory))) || !factory) return adapters;
        for (UINT i = 0; i < kAdapterLimit; ++i) {
            IDXGIAdapter1* adapter = nullptr;
            const HRESULT hr = factory->EnumAdapters1(i, &adapter);
            if (hr == DXGI_ERROR_NOT_FOUND || FAILED(hr) || !adapter) break;
            DXGI_ADAPTER_DESC1 desc{};
            const bool described = SUCCEEDED(adapter->GetDesc1(&desc));
            adapter->Release();
            // Software renderers (the Basic Render Driver, WARP) are no
            // adapter of the machine's.
            if (!described || (desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE)) continue;
            try {
                adapters.push_back(FromDescription(desc, i == 0));
            } catch (...) {
                factory->Release();
                throw;
            }
        }
        factory->Release();
        return adapters;
    }
};

}  // namespace

AdapterSource& NativeAdapters() {
    static DxgiAdapters adapters;
    return adapters;
}

}  // namespace hostcaps::platform
