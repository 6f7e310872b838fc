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
#include <mutex>
#include <vector>

#include "platform/windows/library_place.h"
#include "platform/windows/sdk.h"
#include "platform/windows/thermal_pdh.h"

namespace hostcaps::platform {

namespace {

// The shapes pdh.h gives these functions (PdhAddEnglishCounterW only for
// newer targets, so all are spelled out here).
using OpenQueryFn = ::PDH_STATUS(WINAPI*)(const wchar_t*, DWORD_PTR, ::PDH_HQUERY*);
using AddCounterFn = ::PDH_STATUS(WINAPI*)(::PDH_HQUERY, const wchar_t*, DWORD_PTR, ::PDH_HCOUNTER*);
using CollectFn = ::PDH_STATUS(WINAPI*)(::PDH_HQUERY);
using CloseQueryFn = ::PDH_STATUS(WINAPI*)(::PDH_HQUERY);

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
        return JoinZoneCounters(ReadCounterArray(array_, kelvin_),
                                tenths_ ? ReadCounterArray(array_, tenths_) : std::vector<InstanceValue>());
    }

private:
    bool Open() {
        library_ = LoadLibraryFromItsPlace(L"pdh.dll");
        if (!library_) return false;
        const auto open = reinterpret_cast<OpenQueryFn>(::GetProcAddress(library_, "PdhOpenQueryW"));
        const auto add = reinterpret_cast<AddCounterFn>(::GetProcAddress(library_, "PdhAddEnglishCounterW"));
        collect_ = reinterpret_cast<CollectFn>(::GetProcAddress(library_, "PdhCollectQueryData"));
        array_ = reinterpret_cast<PdhCounterArrayFn>(::GetProcAddress(library_, "PdhGetFormattedCounterArrayW"));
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

    std::mutex mutex_;
    bool tried_ = false;
    HMODULE library_ = nullptr;
    CollectFn collect_ = nullptr;
    PdhCounterArrayFn array_ = nullptr;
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
