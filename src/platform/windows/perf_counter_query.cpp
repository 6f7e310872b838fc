#include "platform/windows/perf_counter_query.h"

#include <climits>
#include <new>
#include <string_view>

#include "platform/kernel.h"
#include "platform/windows/wide.h"

namespace hostcaps::platform::pdh {

using namespace platform;

namespace {

template <typename Fn>
Fn Resolve(LibraryHandle library, const char* name) {
    return reinterpret_cast<Fn>(Kernel().LibrarySymbol(library, name));
}

// Appends text to out at *length, keeping room for the zero; false when it
// does not fit.
bool Append(WCHAR* out, std::size_t capacity, std::size_t* length, platform::WideStringView text) {
    if (text.size() >= capacity - *length) return false;
    text.copy(out + *length, text.size());
    *length += text.size();
    out[*length] = 0;
    return true;
}

}  // namespace

PerfCounterQuery::~PerfCounterQuery() {
    // A query destroyed without Shutdown still gives back what it holds.
    if (queryOpen_ || library) Shutdown();
    // Counters that the library refused to remove are freed with the query;
    // their library handles went when the query was closed.
    counters.clear();
}

bool PerfCounterQuery::Initialize() {
    if (library) return queryOpen_;
    library = Kernel().OpenLibrary("PDH.dll");
    if (!library) return false;
    bool found = true;
#define HOSTCAPS_PDH_LOOKUP(Export, Declared, member, ...) \
    member = Resolve<Export##Fn>(library, #Export);        \
    found = found && member;
    HOSTCAPS_PDH_FUNCTIONS(HOSTCAPS_PDH_LOOKUP)
#undef HOSTCAPS_PDH_LOOKUP
    if (!found) return false;
    PDH_HQUERY handle = nullptr;
    if (openQuery(nullptr, 1, &handle) != kErrorSuccess) return false;
    queryHandle = handle;
    queryOpen_ = true;
    return true;
}

std::int32_t PerfCounterQuery::AddCounter(const WCHAR* counterPath) {
    if (!queryOpen_ || !counterPath) return -1;
    std::unique_ptr<CounterSlot> slot(new (std::nothrow) CounterSlot);
    if (!slot) return -1;
    try {
        counters.reserve(counters.size() + 1);  // so that appending cannot fail after the add
    } catch (const std::bad_alloc&) {
        return -1;
    }
    if (addCounter(queryHandle, counterPath, reinterpret_cast<DWORD_PTR>(slot.get()), &slot->counterHandle) !=
        kErrorSuccess)
        return -1;
    slot->id = nextId++;
    slot->lastValue = 0;
    RestartRing(*slot);
    const std::int32_t id = slot->id;
    counters.push_back(std::move(slot));
    return id;
}

std::int32_t PerfCounterQuery::AddProcessTimeCounter(const WCHAR* instanceName) {
    if (!queryOpen_ || !instanceName) return -1;
    RegistryServices& registry = Registry();

    DWORD type = 0;
    DWORD size = 0;
    if (registry.RegQueryValueExW(PerformanceDataKey(), HOSTCAPS_W("Counter 009"), nullptr, &type, nullptr, &size) !=
        kErrorSuccess)
        return -1;
    std::int32_t objectIndex = -1;
    std::int32_t counterIndex = -1;
    {
        // Whole characters, so the table can be read as wide text in place.
        std::unique_ptr<WCHAR[]> buffer(new (std::nothrow) WCHAR[size / sizeof(WCHAR) + 1]);
        if (!buffer) return -1;
        DWORD read = size;
        if (registry.RegQueryValueExW(PerformanceDataKey(), HOSTCAPS_W("Counter 009"), nullptr, &type,
                                      reinterpret_cast<BYTE*>(buffer.get()), &read) != kErrorSuccess)
            return -1;
        // Only the bytes read, and never more than the buffer holds.
        FindProcessTimeIndexes(buffer.get(), read < size ? read : size, &objectIndex, &counterIndex);
    }

    WCHAR objectName[kNameCapacity];
    WCHAR counterName[kNameCapacity];
    DWORD capacity = kNameCapacity;
    if (lookupPerfNameByIndex(nullptr, static_cast<DWORD>(objectIndex), objectName, &capacity) != kErrorSuccess)
        return -1;
    capacity = kNameCapacity;
    if (lookupPerfNameByIndex(nullptr, static_cast<DWORD>(counterIndex), counterName, &capacity) != kErrorSuccess)
        return -1;

    // "\object(instance)\counter"; a path that does not fit is refused.
    WCHAR path[kCounterPathCapacity];
    std::size_t length = 0;
    path[0] = 0;
    if (!Append(path, kCounterPathCapacity, &length, HOSTCAPS_W("\\")) ||
        !Append(path, kCounterPathCapacity, &length, {objectName, WideLength(objectName, kNameCapacity)}) ||
        !Append(path, kCounterPathCapacity, &length, HOSTCAPS_W("(")) ||
        !Append(path, kCounterPathCapacity, &length, {instanceName, WideLength(instanceName, kCounterPathCapacity)}) ||
        !Append(path, kCounterPathCapacity, &length, HOSTCAPS_W(")\\")) ||
        !Append(path, kCounterPathCapacity, &length, {counterName, WideLength(counterName, kNameCapacity)}))
        return -1;
    return AddCounter(path);
}

CounterSlot* PerfCounterQuery::FindCounter(std::int32_t id) {
    for (const auto& slot : counters) {
        if (slot->id == id) return slot.get();
    }
    return nullptr;
}

bool PerfCounterQuery::RemoveCounter(std::int32_t id) {
    if (!queryOpen_) return false;
    for (auto it = counters.begin(); it != counters.end(); ++it) {
        if ((*it)->id != id) continue;
        if (removeCounter((*it)->counterHandle) != kErrorSuccess) return false;
        counters.erase(it);
        return true;
    }
    return false;
}

bool PerfCounterQuery::Collect() { return queryOpen_ && collectQueryData(queryHandle) == kErrorSuccess; }

std::int32_t PerfCounterQuery::GetFormattedValue(std::int32_t id) {
    if (!queryOpen_) return kFailedValue;
    CounterSlot* slot = FindCounter(id);
    if (!slot) return kFailedValue;
    PDH_FMT_COUNTERVALUE value{};
    if (getFormattedCounterValue(slot->counterHandle, kPdhFmtLong, nullptr, &value) != kErrorSuccess ||
        value.CStatus != kPdhCstatusValidData) {
        // A reading without a value: the instance is missing, or it is a new
        // one whose first sample has nothing of its own to pair with (a
        // restarted process under the same name). The samples held so far
        // may belong to the process before it, so the ring starts again
        // and the statistics describe only the process measured from now on.
        // This is decided here, on what every PDH reports, not on fields a
        // particular library uses to mark a sample's process: the Linux
        // provider also keeps its statistics to the latest sample's process,
        // the system's PDH on Windows does not.
        RestartRing(*slot);
        return kFailedValue;
    }
    slot->lastValue = value.longValue;
    if (!TakeRawSample(*slot)) return kFailedValue;
    return slot->lastValue;
}

void PerfCounterQuery::RestartRing(CounterSlot& slot) {
    slot.nextIndex = 0;
    slot.oldestIndex = 0;
    slot.sampleCount = 0;
}

bool PerfCounterQuery::TakeRawSample(CounterSlot& slot) {
    if (!queryOpen_) return false;
    if (getRawCounterValue(slot.counterHandle, nullptr, &slot.rawSamples[slot.nextIndex]) != kErrorSuccess)
        return false;
    slot.sampleCount = slot.sampleCount + 1 < kRingSize ? slot.sampleCount + 1 : kRingSize;
    slot.nextIndex = (slot.nextIndex + 1) % kRingSize;
    if (slot.sampleCount == kRingSize) slot.oldestIndex = slot.nextIndex;
    return true;
}

bool PerfCounterQuery::GetStatistics(std::int32_t id, std::int32_t* minimum, std::int32_t* maximum,
                                     std::int32_t* mean) {
    if (!queryOpen_ || !minimum || !maximum || !mean) return false;
    CounterSlot* slot = FindCounter(id);
    if (!slot) return false;
    PDH_STATISTICS stats{};
    if (computeCounterStatistics(slot->counterHandle, kPdhFmtLong, static_cast<DWORD>(slot->oldestIndex),
                                 static_cast<DWORD>(slot->sampleCount), slot->rawSamples, &stats) != kErrorSuccess)
        return false;
    *minimum = stats.min.CStatus == kPdhCstatusValidData ? stats.min.longValue : 0;
    *maximum = stats.max.CStatus == kPdhCstatusValidData ? stats.max.longValue : 0;
    *mean = stats.mean.CStatus == kPdhCstatusValidData ? stats.mean.longValue : 0;
    return true;
}

void PerfCounterQuery::Shutdown() {
    if (queryOpen_) {
        for (auto it = counters.begin(); it != counters.end();) {
            if (removeCounter((*it)->counterHandle) == kErrorSuccess)
                it = counters.erase(it);
            else
                ++it;
        }
        closeQuery(queryHandle);
        queryOpen_ = false;
        queryHandle = nullptr;
    }
    Registry().RegCloseKey(PerformanceDataKey());
    if (library) {
        Kernel().CloseLibrary(library);
        library = nullptr;
    }
    // The entry points went with the library.
#define HOSTCAPS_PDH_RESET(Export, Declared, member, ...) member = nullptr;
    HOSTCAPS_PDH_FUNCTIONS(HOSTCAPS_PDH_RESET)
#undef HOSTCAPS_PDH_RESET
}

}  // namespace hostcaps::platform::pdh
