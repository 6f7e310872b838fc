// The display adapters on Windows: DXGI's adapters (CreateDXGIFactory1,
// EnumAdapters1, GetDesc1), with the local memory in use and the budget
// the system gives the process (IDXGIAdapter3::QueryVideoMemoryInfo, where
// the system has it). dxgi.dll is loaded at the first listing and kept, as
// ddraw.dll is; a system without it lists no adapters.
#include <dxgi1_4.h>

#include <type_traits>

#include "platform/adapters.h"
#include "platform/windows/kept_entry.h"
#include "platform/windows/sdk.h"
#include "platform/windows/wide.h"

namespace hostcaps::platform {

namespace {

using CreateFactoryFn = HRESULT(WINAPI*)(REFIID, void**);
// The SDK's declaration, calling convention included.
static_assert(std::is_same_v<CreateFactoryFn, decltype(&::CreateDXGIFactory1)>, "CreateDXGIFactory1");

// {770AAE78-F26F-4DBA-A829-253C83D1B387}
constexpr ::GUID kIidFactory1 = {0x770AAE78u, 0xF26Fu, 0x4DBAu, {0xA8, 0x29, 0x25, 0x3C, 0x83, 0xD1, 0xB3, 0x87}};
// {645967A4-1392-4310-A798-8053CE3E93FD}
constexpr ::GUID kIidAdapter3 = {0x645967A4u, 0x1392u, 0x4310u, {0xA7, 0x98, 0x80, 0x53, 0xCE, 0x3E, 0x93, 0xFD}};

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

// The local segment's use and budget (of the first node), where the
// adapter answers IDXGIAdapter3.
void AddMemoryInfo(IDXGIAdapter1* adapter, AdapterRecord* a) {
    IDXGIAdapter3* adapter3 = nullptr;
    if (FAILED(adapter->QueryInterface(kIidAdapter3, reinterpret_cast<void**>(&adapter3))) || !adapter3) return;
    DXGI_QUERY_VIDEO_MEMORY_INFO info{};
    if (SUCCEEDED(adapter3->QueryVideoMemoryInfo(0, DXGI_MEMORY_SEGMENT_GROUP_LOCAL, &info))) {
        a->vramUsedBytes = static_cast<std::uint64_t>(info.CurrentUsage);
        if (info.Budget > 0)
            a->vramFreeBytes =
                info.Budget > info.CurrentUsage ? static_cast<std::uint64_t>(info.Budget - info.CurrentUsage) : 0;
    }
    adapter3->Release();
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
            // Software renderers (the Basic Render Driver, WARP) are no
            // adapter of the machine's.
            if (!described || (desc.Flags & DXGI_ADAPTER_FLAG_SOFTWARE)) {
                adapter->Release();
                continue;
            }
            try {
                AdapterRecord record = FromDescription(desc, i == 0);
                AddMemoryInfo(adapter, &record);
                adapters.push_back(std::move(record));
            } catch (...) {
                adapter->Release();
                factory->Release();
                throw;
            }
            adapter->Release();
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
