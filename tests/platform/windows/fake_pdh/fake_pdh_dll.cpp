// The tests' PDH.dll: the nine entries that PerfCounterQuery looks up, with
// the SDK's declarations (WINAPI, __stdcall on 32-bit Windows), answering from
// the script in fake_pdh_script.h. Built as a DLL and put beside the Windows
// test program, so that LoadLibraryW(L"PDH.dll") maps it instead of Wine's
// PDH (which has no Process object).
#include <cstring>
#include <cwchar>
#include <type_traits>

#include "platform/windows/fake_pdh/fake_pdh_script.h"
#include "platform/windows/perfdata.h"

// pdh.h maps PdhOpenQuery to PdhOpenQueryA; the library exports the plain
// name (PDH.dll's alias of PdhOpenQueryW), which the query looks up.
#undef PdhOpenQuery

// C linkage keeps C++ name mangling out of the exports, since GetProcAddress looks an entry up by
// its text. The calling convention is left to each function, because FakePdh_Script is not WINAPI.
#define FAKE_PDH_EXPORT extern "C" __declspec(dllexport)

using namespace hostcaps::testing::pdh_dll;

namespace {

// The one record that the entries and the test share without a lock. It lives in the DLL's image,
// so a pointer to it is good only while the library stays mapped.
FakePdhScript script;
char counters[kMaxCounters];  // a counter handle is the address of its cell
// A handle counts as valid only while its flag is set, so a removed counter is refused until its
// cell is given out again.
bool live[kMaxCounters];
char query;     // the query handle is its address
// Kept apart from script.collects, which counts failed collects too.
int step = -1;  // the step of the last collect

// Searches by address, so a null or foreign handle gives -1 and is never dereferenced.
int CounterIndex(PDH_HCOUNTER counter) {
    for (int i = 0; i < kMaxCounters; ++i)
        if (counter == static_cast<PDH_HCOUNTER>(&counters[i]) && live[i]) return i;
    return -1;
}

// Gives -1 before the first good collect or with an empty script. With stepCount 3, steps 0, 1 and
// 2 are followed by 2 again. The result indexes the script's arrays directly, so stepCount must
// not exceed kMaxSteps.
int CurrentStep() {
    if (script.stepCount <= 0 || step < 0) return -1;
    return step < script.stepCount ? step : script.stepCount - 1;
}

}  // namespace

// Hands out the same address on each call but wipes the record, so call it before filling in the
// script and not while a query is in use.
FAKE_PDH_EXPORT FakePdhScript* FakePdh_Script() {
    // A new script: every answer succeeds, nothing was asked yet.
    std::memset(&script, 0, sizeof script);
    std::memset(live, 0, sizeof live);
    step = -1;
    return &script;
}

FAKE_PDH_EXPORT PDH_STATUS WINAPI PdhOpenQuery(LPCWSTR source, DWORD_PTR userData, PDH_HQUERY* handle) {
    ++script.opens;
    // Keeps the pointer, not the text, so it may be read only while the caller's string lives.
    script.openSource = source;
    script.openUserData = userData;
    if (script.openStatus != ERROR_SUCCESS) return script.openStatus;
    *handle = static_cast<PDH_HQUERY>(&query);
    return ERROR_SUCCESS;
}

// Counters still live are left as they are, so liveCounters goes on showing what the caller failed
// to remove.
FAKE_PDH_EXPORT PDH_STATUS WINAPI PdhCloseQuery(PDH_HQUERY handle) {
    if (handle != static_cast<PDH_HQUERY>(&query)) return PDH_INVALID_HANDLE;
    ++script.closes;
    return ERROR_SUCCESS;
}

FAKE_PDH_EXPORT PDH_STATUS WINAPI PdhAddCounterW(PDH_HQUERY handle, LPCWSTR path, DWORD_PTR userData,
                                                 PDH_HCOUNTER* counter) {
    ++script.adds;
    if (handle != static_cast<PDH_HQUERY>(&query) || !path || !counter) return PDH_INVALID_ARGUMENT;
    std::wcsncpy(script.lastPath, path, kPathCapacity - 1);
    // wcsncpy writes no zero when the path fills its limit, so the last cell is set by hand.
    script.lastPath[kPathCapacity - 1] = 0;
    script.lastAddUserData = userData;
    // Tested after the path and user data are recorded, so a test can see what a refused add asked
    // for.
    if (script.addStatus != ERROR_SUCCESS) return script.addStatus;
    for (int i = 0; i < kMaxCounters; ++i) {
        // The lowest free cell is taken, so a removed counter's handle value can come back for a
        // new counter.
        if (live[i]) continue;
        live[i] = true;
        ++script.liveCounters;
        *counter = static_cast<PDH_HCOUNTER>(&counters[i]);
        return ERROR_SUCCESS;
    }
    return PDH_MEMORY_ALLOCATION_FAILURE;
}

FAKE_PDH_EXPORT PDH_STATUS WINAPI PdhRemoveCounter(PDH_HCOUNTER counter) {
    const int i = CounterIndex(counter);
    if (i < 0) return PDH_INVALID_HANDLE;
    live[i] = false;
    --script.liveCounters;
    ++script.removes;
    return ERROR_SUCCESS;
}

FAKE_PDH_EXPORT PDH_STATUS WINAPI PdhCollectQueryData(PDH_HQUERY handle) {
    if (handle != static_cast<PDH_HQUERY>(&query)) return PDH_INVALID_HANDLE;
    ++script.collects;
    // A failed collect is counted but does not move the script: the next good one reads the step
    // this one would have reached.
    if (script.collectStatus != ERROR_SUCCESS) return script.collectStatus;
    ++step;
    return ERROR_SUCCESS;
}

FAKE_PDH_EXPORT PDH_STATUS WINAPI PdhGetFormattedCounterValue(PDH_HCOUNTER counter, DWORD format, LPDWORD type,
                                                              PPDH_FMT_COUNTERVALUE value) {
    ++script.formattedReads;
    script.lastFormat = format;
    if (CounterIndex(counter) < 0 || !value) return PDH_INVALID_HANDLE;
    if (type) *type = PERF_100NSEC_TIMER;
    const int at = CurrentStep();
    // No step to read yet: the counter status and the return value both report it, and longValue
    // is left untouched.
    if (at < 0) {
        value->CStatus = PDH_CSTATUS_INVALID_DATA;
        return PDH_INVALID_DATA;
    }
    // The step's status is separate from the call's result. A step with PDH_CSTATUS_NEW_DATA can
    // come with ERROR_SUCCESS, so a caller has to check both.
    value->CStatus = script.cstatus[at];
    value->longValue = script.values[at];
    return script.formattedStatus;
}

FAKE_PDH_EXPORT PDH_STATUS WINAPI PdhGetRawCounterValue(PDH_HCOUNTER counter, LPDWORD type, PPDH_RAW_COUNTER value) {
    ++script.rawReads;
    if (CounterIndex(counter) < 0 || !value) return PDH_INVALID_HANDLE;
    if (script.rawStatus != ERROR_SUCCESS) return script.rawStatus;
    if (type) *type = PERF_100NSEC_TIMER;
    const int at = CurrentStep();
    std::memset(value, 0, sizeof *value);
    value->CStatus = PDH_CSTATUS_VALID_DATA;
    value->TimeStamp.dwLowDateTime = static_cast<DWORD>(script.collects);
    value->FirstValue = at < 0 ? 0 : script.values[at];
    value->SecondValue = script.collects * 100;  // 100 units a collection: a value's step is its percent
    value->MultiCount = 1;
    return ERROR_SUCCESS;
}

FAKE_PDH_EXPORT PDH_STATUS WINAPI PdhComputeCounterStatistics(PDH_HCOUNTER counter, DWORD format, DWORD first,
                                                              DWORD count, PPDH_RAW_COUNTER entries,
                                                              PPDH_STATISTICS data) {
    ++script.statsCalls;
    script.lastFormat = format;
    script.statsFirst = first;
    script.statsCount = count;
    if (CounterIndex(counter) < 0 || !entries || !data) return PDH_INVALID_ARGUMENT;
    // Zero would divide by zero in the mean, and more than kMaxEntries would run past
    // statsEntries.
    if (count == 0 || count > static_cast<DWORD>(kMaxEntries) || first >= count) return PDH_INVALID_ARGUMENT;
    LONGLONG minimum = 0, maximum = 0, sum = 0;
    for (DWORD i = 0; i < count; ++i) {
        // With first 5 and count 20, i from 0 to 14 reads entries 5 to 19, then i from 15 to 19
        // reads entries 0 to 4.
        const LONGLONG v = entries[(first + i) % count].FirstValue;
        script.statsEntries[i] = v;
        if (i == 0 || v < minimum) minimum = v;
        if (i == 0 || v > maximum) maximum = v;
        sum += v;
    }
    // Comes after the loop so that the entries are on record even when the statistics are scripted
    // to fail; data is then not written.
    if (script.statsStatus != ERROR_SUCCESS) return script.statsStatus;
    std::memset(data, 0, sizeof *data);
    data->dwFormat = format;
    data->count = count;
    data->min.CStatus = script.statsCStatus[0];
    data->min.longValue = static_cast<LONG>(minimum);
    data->max.CStatus = script.statsCStatus[1];
    data->max.longValue = static_cast<LONG>(maximum);
    data->mean.CStatus = script.statsCStatus[2];
    data->mean.longValue = static_cast<LONG>(sum / static_cast<LONGLONG>(count));
    return ERROR_SUCCESS;
}

FAKE_PDH_EXPORT PDH_STATUS WINAPI PdhLookupPerfNameByIndexW(LPCWSTR machine, DWORD index, LPWSTR buffer,
                                                            LPDWORD capacity) {
    // Lookups past kMaxLookups are still counted, but their arguments are not kept.
    if (script.lookups < kMaxLookups) {
        script.lookupIndexes[script.lookups] = index;
        script.lookupCapacities[script.lookups] = capacity ? *capacity : 0;
    }
    ++script.lookups;
    if (machine || !buffer || !capacity) return PDH_INVALID_ARGUMENT;
    for (int i = 0; i < script.nameCount && i < kMaxNames; ++i) {
        if (script.names[i].index != index) continue;
        const std::size_t length = std::wcslen(script.names[i].text);
        // Capacities count the terminating zero: "Process" has 7 characters and needs 8. If the
        // buffer is too small, only the needed capacity is written back.
        if (length + 1 > *capacity) {
            *capacity = static_cast<DWORD>(length + 1);
            return PDH_MORE_DATA;
        }
        std::wmemcpy(buffer, script.names[i].text, length + 1);
        *capacity = static_cast<DWORD>(length + 1);
        return ERROR_SUCCESS;
    }
    return PDH_INVALID_ARGUMENT;
}

// Every row of the seam's PDH table is exported here, as the SDK declares it
// (the seam's entry types are held against the same declarations,
// platform/windows/seam_checks.cpp).
#define HOSTCAPS_FAKE_PDH_DLL_EXPORT(Export, Declared, ...) \
    static_assert(std::is_same_v<decltype(&::Export), decltype(&::Declared)>, #Export);
// Each row becomes a compile-time check: an entry whose type differs from the SDK's declaration
// stops the build with its name in the message.
HOSTCAPS_PDH_FUNCTIONS(HOSTCAPS_FAKE_PDH_DLL_EXPORT)
#undef HOSTCAPS_FAKE_PDH_DLL_EXPORT
