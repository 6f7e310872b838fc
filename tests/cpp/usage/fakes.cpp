/*
 * Scripted replacements for the PDH library and for the registry's performance data, so tests run
 * without real counters. The functions in the export table share the one FakePdh: a test sets the
 * statuses and values they return, then reads back the calls they recorded. The fixture resets
 * that state, installs the fake registry and registers the table under PDH.dll before a test.
 * Afterwards it checks for leaked library handles and registers the real provider again.
 */
#include "fakes.h"

#include <cstring>

#include "platform/linux/pdh_provider.h"
#include "platform/wide.h"

namespace hostcaps::testing {

FakePdh& Fake() {
    static FakePdh fake;
    return fake;
}

namespace {

PDH_STATUS OpenQuery(const WCHAR*, DWORD_PTR, PDH_HQUERY* query) {
    ++Fake().opens;
    // The attempt is already counted, so refused opens show in opens too; on refusal *query stays
    // unwritten.
    if (Fake().openStatus != ERROR_SUCCESS) return Fake().openStatus;
    *query = reinterpret_cast<PDH_HQUERY>(std::uintptr_t{0x51});
    return ERROR_SUCCESS;
}

PDH_STATUS CloseQuery(PDH_HQUERY) {
    ++Fake().closes;
    return ERROR_SUCCESS;
}

PDH_STATUS AddCounter(PDH_HQUERY, const WCHAR* path, DWORD_PTR, PDH_HCOUNTER* counter) {
    // Recorded before the status check, so a refused path is listed as well.
    Fake().addedPaths.emplace_back(path, WideLength(path));
    if (Fake().addStatus != ERROR_SUCCESS) return Fake().addStatus;
    *counter = reinterpret_cast<PDH_HCOUNTER>(Fake().nextHandle++);
    Fake().live.insert(*counter);
    return ERROR_SUCCESS;
}

PDH_STATUS RemoveCounter(PDH_HCOUNTER counter) {
    // A handle in refuseRemove is refused but stays live. Removing the same counter twice fails
    // the second time, because the first removal took it out of live.
    if (Fake().refuseRemove.count(counter) || !Fake().live.count(counter)) return PdhResult(PDH_INVALID_HANDLE);
    Fake().live.erase(counter);
    Fake().removed.push_back(counter);
    return ERROR_SUCCESS;
}

PDH_STATUS Collect(PDH_HQUERY) {
    ++Fake().collects;
    return Fake().collectStatus;
}

PDH_STATUS Formatted(PDH_HCOUNTER, DWORD format, DWORD*, PDH_FMT_COUNTERVALUE* value) {
    ++Fake().formattedReads;
    Fake().lastFormat = format;
    // The value is filled in even when formattedStatus is a failure, so the status and the value
    // can be scripted apart.
    value->CStatus = Fake().formattedCStatus;
    value->longValue = Fake().formattedValue;
    return Fake().formattedStatus;
}

PDH_STATUS Raw(PDH_HCOUNTER, DWORD*, PDH_RAW_COUNTER* value) {
    ++Fake().rawReads;
    if (Fake().rawStatus != ERROR_SUCCESS) return Fake().rawStatus;
    value->CStatus = PDH_CSTATUS_VALID_DATA;
    // Successive reads differ: with rawSequence at 0 they give 1, then 2. A failed read returns
    // earlier and does not advance it.
    value->FirstValue = ++Fake().rawSequence;
    value->SecondValue = 0;
    return ERROR_SUCCESS;
}

PDH_STATUS Stats(PDH_HCOUNTER, DWORD format, DWORD first, DWORD count, PDH_RAW_COUNTER* array,
                 PDH_STATISTICS* data) {
    ++Fake().statsCalls;
    Fake().lastFormat = format;
    Fake().statsFirst = first;
    Fake().statsCount = count;
    // Keeps the caller's pointer, not the samples, so it is good for comparing addresses once the
    // caller's buffer is gone.
    Fake().statsArray = array;
    if (Fake().statsStatus != ERROR_SUCCESS) return Fake().statsStatus;
    *data = Fake().stats;
    return ERROR_SUCCESS;
}

PDH_STATUS Lookup(const WCHAR*, DWORD index, WCHAR* buffer, DWORD* capacity) {
    Fake().lookups.push_back(index);
    // Taken on entry, because a successful lookup overwrites *capacity with the length used.
    Fake().lookupCapacities.push_back(*capacity);
    if (Fake().fillWithoutZero) {
        // Fills the whole buffer and leaves no terminating zero, yet reports success; a caller
        // that scans for the zero would run past the end.
        for (DWORD i = 0; i < *capacity; ++i) buffer[i] = u'P';
        return ERROR_SUCCESS;
    }
    auto it = Fake().names.find(index);
    if (it == Fake().names.end()) return PdhResult(PDH_INVALID_ARGUMENT);
    // The zero needs room too: "Process" has 7 characters, so a capacity of 7 gives PDH_MORE_DATA
    // and 8 succeeds.
    if (it->second.size() + 1 > *capacity) return PdhResult(PDH_MORE_DATA);
    it->second.copy(buffer, it->second.size());
    buffer[it->second.size()] = 0;
    *capacity = static_cast<DWORD>(it->second.size() + 1);
    return ERROR_SUCCESS;
}

// The casts drop the signatures, so the compiler cannot notice a function here that differs from
// the type its caller casts back to.
const BuiltinExport kAll[] = {
    {"PdhOpenQuery", reinterpret_cast<FARPROC>(&OpenQuery)},
    {"PdhCloseQuery", reinterpret_cast<FARPROC>(&CloseQuery)},
    {"PdhAddCounterW", reinterpret_cast<FARPROC>(&AddCounter)},
    {"PdhRemoveCounter", reinterpret_cast<FARPROC>(&RemoveCounter)},
    {"PdhCollectQueryData", reinterpret_cast<FARPROC>(&Collect)},
    {"PdhGetFormattedCounterValue", reinterpret_cast<FARPROC>(&Formatted)},
    {"PdhGetRawCounterValue", reinterpret_cast<FARPROC>(&Raw)},
    {"PdhComputeCounterStatistics", reinterpret_cast<FARPROC>(&Stats)},
    {"PdhLookupPerfNameByIndexW", reinterpret_cast<FARPROC>(&Lookup)},
};
constexpr std::size_t kExportCount = sizeof kAll / sizeof kAll[0];

}  // namespace

const BuiltinExport* FakeExports(const char* omit) {
    // One table per omitted name, built once and kept for the process.
    static std::map<std::string, std::vector<BuiltinExport>> tables;
    const std::string key = omit ? omit : "";
    auto& table = tables[key];
    if (table.empty()) {
        for (std::size_t i = 0; i < kExportCount; ++i) {
            if (omit && std::strcmp(kAll[i].name, omit) == 0) continue;
            table.push_back(kAll[i]);
        }
        // The null entry marks the end, since callers get a bare pointer without a count.
        table.push_back({nullptr, nullptr});
    }
    return table.data();
}

LONG FakeRegistry::RegQueryValueExW(HKEY key, const WCHAR* valueName, DWORD* reserved, DWORD* type, BYTE* out,
                                    DWORD* byteCount) {
    EXPECT_EQ(key, HKEY_PERFORMANCE_DATA);
    valueNames.emplace_back(valueName, WideLength(valueName));
    if (reserved) reservedSeen = true;
    if (type) *type = REG_MULTI_SZ;
    if (!out) {
        ++sizeQueries;
        if (sizeStatus != ERROR_SUCCESS) return sizeStatus;
        *byteCount = static_cast<DWORD>(data.size());
        return ERROR_SUCCESS;
    }
    ++reads;
    lastCapacity = *byteCount;
    if (readStatus != ERROR_SUCCESS) return readStatus;
    if (*byteCount < data.size()) return ERROR_MORE_DATA;
    std::memcpy(out, data.data(), data.size());
    *byteCount = overrideReadCount ? readCount : static_cast<DWORD>(data.size());
    return ERROR_SUCCESS;
}

LONG FakeRegistry::RegCloseKey(HKEY key) {
    EXPECT_EQ(key, HKEY_PERFORMANCE_DATA);
    ++closes;
    return ERROR_SUCCESS;
}

void FakeRegistry::SetTable(const std::u16string& text) {
    data.resize(text.size() * sizeof(WCHAR));
    std::memcpy(data.data(), text.data(), data.size());
}

std::u16string StandardTable() {
    // The literals are split after each zero because "\0" followed by 1847 in one literal would be
    // read as the octal escape \01.
    return Chars(u"1\0" u"1847\0" u"6\0" u"% Processor Time\0" u"230\0" u"Process\0" u"\0");
}

void FakePdhTest::SetUp() {
    NativeKernel();  // registers the real provider first, so the fake replaces it
    Fake() = FakePdh{};
    registry.SetTable(StandardTable());
    scopedRegistry = new ScopedRegistry(registry);
    UseExports(FakeExports());
    openBefore = OpenLibraryCount();
}

void FakePdhTest::TearDown() {
    EXPECT_EQ(OpenLibraryCount(), openBefore) << "a library handle was left open";
    delete scopedRegistry;
    RegisterBuiltinLibrary(u"PDH.dll", pdh::Exports());
}

// A failed ASSERT_TRUE returns from this helper alone; the calling test goes on.
void FakePdhTest::UseExports(const BuiltinExport* exports) { ASSERT_TRUE(RegisterBuiltinLibrary(u"PDH.dll", exports)); }

void FakePdhTest::RemoveLibrary() { UnregisterBuiltinLibrary(u"PDH.dll"); }

}  // namespace hostcaps::testing
