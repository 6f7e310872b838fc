#include "platform/windows/thermal_pdh.h"

#include <cstdint>
#include <memory>
#include <new>

#include "platform/windows/wide.h"

namespace hostcaps::platform {

namespace {

using Item = ::PDH_FMT_COUNTERVALUE_ITEM_W;

// Room for growth between the sizing call and the filling one.
constexpr DWORD kSlackBytes = 256;

}  // namespace

std::vector<InstanceValue> ReadCounterArray(PdhCounterArrayFn array, ::PDH_HCOUNTER counter) {
    std::vector<InstanceValue> out;
    if (!array) return out;
    const DWORD format = PDH_FMT_DOUBLE | PDH_FMT_NOSCALE;
    std::unique_ptr<Item[]> buffer;
    DWORD capacity = 0;
    DWORD bytes = 0;
    DWORD count = 0;
    ::PDH_STATUS status = array(counter, format, &bytes, &count, nullptr);
    for (int tries = 0; status == static_cast<::PDH_STATUS>(PDH_MORE_DATA); ++tries) {
        if (tries == kCounterArrayTries || bytes == 0 || bytes > kMostCounterArrayBytes) return out;
        // Whole items, so the buffer is aligned for them.
        const DWORD items = (bytes + kSlackBytes + sizeof(Item) - 1) / sizeof(Item);
        buffer.reset(new (std::nothrow) Item[items]());
        if (!buffer) return out;
        capacity = items * static_cast<DWORD>(sizeof(Item));
        bytes = capacity;
        count = 0;
        status = array(counter, format, &bytes, &count, buffer.get());
    }
    if (status != ERROR_SUCCESS || !buffer) return out;
    // No more items than the buffer holds, whatever the count says.
    const DWORD most = capacity / sizeof(Item);
    if (count > most) count = most;
    const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(buffer.get());
    const std::uintptr_t end = begin + capacity;
    for (DWORD i = 0; i < count && out.size() < kMostThermalZones; ++i) {
        const Item& item = buffer[i];
        if (item.FmtValue.CStatus != PDH_CSTATUS_VALID_DATA && item.FmtValue.CStatus != PDH_CSTATUS_NEW_DATA) continue;
        // A name is read only where it lies whole in the buffer.
        const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(item.szName);
        if (at < begin || at >= end || (at - begin) % sizeof(wchar_t) != 0) continue;
        const std::size_t room = (end - at) / sizeof(wchar_t);
        const std::size_t limit = room < kMostInstanceNameChars ? room : kMostInstanceNameChars;
        const std::size_t length = WideLength(item.szName, limit);
        if (length == room) continue;  // no end within the buffer
        out.push_back({WideToUtf8(WideStringView(item.szName, length)), item.FmtValue.doubleValue});
    }
    return out;
}

}  // namespace hostcaps::platform
