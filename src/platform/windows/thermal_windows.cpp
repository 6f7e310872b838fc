// Temperatures on Windows: the ACPI thermal zones' performance counters
// ("Thermal Zone Information"), which any user may read; WMI's thermal zone
// class needs administrator rights and is not read. pdh.dll is loaded from
// the system folder at the first read; the query and its counters are made
// then and kept until the module is unloaded. A system without the counter
// set (Wine has none) or without the functions gives no sensors, and the
// library is given back at once.
//
// The counters are added by their English paths (PdhAddEnglishCounterW):
// the counter set is a kernel provider's, whose names are not in the
// registry's "Counter 009" table that the process counters are found in.
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "platform/wide.h"
#include "platform/windows/library_place.h"
#include "platform/windows/sdk.h"
#include "platform/windows/thermal_zones.h"

namespace hostcaps::platform {

namespace {

// The shapes pdh.h gives these functions (PdhAddEnglishCounterW only for
// newer targets, so all are spelled out here).
using OpenQueryFn = ::PDH_STATUS(WINAPI*)(const wchar_t*, DWORD_PTR, ::PDH_HQUERY*);
using AddCounterFn = ::PDH_STATUS(WINAPI*)(::PDH_HQUERY, const wchar_t*, DWORD_PTR, ::PDH_HCOUNTER*);
using CollectFn = ::PDH_STATUS(WINAPI*)(::PDH_HQUERY);
using ArrayFn = ::PDH_STATUS(WINAPI*)(::PDH_HCOUNTER, DWORD, DWORD*, DWORD*, ::PDH_FMT_COUNTERVALUE_ITEM_W*);
using CloseQueryFn = ::PDH_STATUS(WINAPI*)(::PDH_HQUERY);

// The most bytes an instance array may take, and the tries at a buffer
// while the instances grow between the calls.
constexpr DWORD kMostArrayBytes = 1u << 20;
constexpr int kArrayTries = 3;
// The longest instance name read, in characters.
constexpr std::size_t kMostNameChars = 256;

class PdhThermalCounters final : public ThermalCounterReader {
public:
    ~PdhThermalCounters() override { Release(); }

    std::vector<ZoneCounters> Read() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!tried_) {
            tried_ = true;
            if (!Open()) Release();
        }
        if (!query_ || collect_(query_) != ERROR_SUCCESS) return {};
        return JoinZoneCounters(Values(kelvin_), tenths_ ? Values(tenths_) : std::vector<InstanceValue>());
    }

private:
    bool Open() {
        library_ = LoadLibraryFromItsPlace(L"pdh.dll");
        if (!library_) return false;
        const auto open = reinterpret_cast<OpenQueryFn>(::GetProcAddress(library_, "PdhOpenQueryW"));
        const auto add = reinterpret_cast<AddCounterFn>(::GetProcAddress(library_, "PdhAddEnglishCounterW"));
        collect_ = reinterpret_cast<CollectFn>(::GetProcAddress(library_, "PdhCollectQueryData"));
        array_ = reinterpret_cast<ArrayFn>(::GetProcAddress(library_, "PdhGetFormattedCounterArrayW"));
        close_ = reinterpret_cast<CloseQueryFn>(::GetProcAddress(library_, "PdhCloseQuery"));
        if (!open || !add || !collect_ || !array_ || !close_) return false;
        ::PDH_HQUERY query = nullptr;
        if (open(nullptr, 0, &query) != ERROR_SUCCESS || !query) return false;
        query_ = query;
        ::PDH_HCOUNTER counter = nullptr;
        if (add(query_, L"\\Thermal Zone Information(*)\\Temperature", 0, &counter) != ERROR_SUCCESS || !counter)
            return false;
        kelvin_ = counter;
        counter = nullptr;
        if (add(query_, L"\\Thermal Zone Information(*)\\High Precision Temperature", 0, &counter) == ERROR_SUCCESS)
            tenths_ = counter;
        return true;
    }

    // Closing the query removes its counters.
    void Release() {
        if (query_ && close_) close_(query_);
        query_ = nullptr;
        kelvin_ = tenths_ = nullptr;
        if (library_) ::FreeLibrary(library_);
        library_ = nullptr;
        collect_ = nullptr;
        array_ = nullptr;
        close_ = nullptr;
    }

    // The counter's instances with a good value; none on any failure.
    std::vector<InstanceValue> Values(::PDH_HCOUNTER counter) const {
        std::vector<InstanceValue> out;
        const DWORD format = PDH_FMT_DOUBLE | PDH_FMT_NOSCALE;
        std::unique_ptr<unsigned char[]> buffer;
        DWORD bytes = 0;
        DWORD count = 0;
        ::PDH_STATUS status = array_(counter, format, &bytes, &count, nullptr);
        for (int tries = 0; status == static_cast<::PDH_STATUS>(PDH_MORE_DATA) && tries < kArrayTries; ++tries) {
            if (bytes == 0 || bytes > kMostArrayBytes) return out;
            // Room for the size asked for and a little growth, aligned for the items.
            const DWORD capacity = bytes + 256;
            buffer.reset(new (std::nothrow) unsigned char[capacity + alignof(::PDH_FMT_COUNTERVALUE_ITEM_W)]);
            if (!buffer) return out;
            bytes = capacity;
            count = 0;
            status = array_(counter, format, &bytes, &count,
                            reinterpret_cast<::PDH_FMT_COUNTERVALUE_ITEM_W*>(Aligned(buffer.get())));
            if (status == ERROR_SUCCESS && bytes > capacity) return out;
        }
        if (status != ERROR_SUCCESS || !buffer) return out;
        const auto* items = reinterpret_cast<const ::PDH_FMT_COUNTERVALUE_ITEM_W*>(Aligned(buffer.get()));
        // Only as many items as fit in what the library wrote.
        const DWORD most = bytes / sizeof(::PDH_FMT_COUNTERVALUE_ITEM_W);
        if (count > most) count = most;
        for (DWORD i = 0; i < count && out.size() < kMostThermalZones; ++i) {
            const ::PDH_FMT_COUNTERVALUE_ITEM_W& item = items[i];
            if (!item.szName) continue;
            if (item.FmtValue.CStatus != PDH_CSTATUS_VALID_DATA && item.FmtValue.CStatus != PDH_CSTATUS_NEW_DATA)
                continue;
            const WideStringView name(item.szName, WideLength(item.szName, kMostNameChars));
            out.push_back({WideToUtf8(name), item.FmtValue.doubleValue});
        }
        return out;
    }

    static unsigned char* Aligned(unsigned char* p) {
        const std::size_t a = alignof(::PDH_FMT_COUNTERVALUE_ITEM_W);
        const auto v = reinterpret_cast<std::uintptr_t>(p);
        return p + (a - v % a) % a;
    }

    std::mutex mutex_;
    bool tried_ = false;
    HMODULE library_ = nullptr;
    CollectFn collect_ = nullptr;
    ArrayFn array_ = nullptr;
    CloseQueryFn close_ = nullptr;
    ::PDH_HQUERY query_ = nullptr;
    ::PDH_HCOUNTER kelvin_ = nullptr;
    ::PDH_HCOUNTER tenths_ = nullptr;
};

}  // namespace

ThermalSource& NativeThermalSource() {
    static PdhThermalCounters counters;
    static CounterThermalSource source(counters);
    return source;
}

}  // namespace hostcaps::platform
