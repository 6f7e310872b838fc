/*
 * Answers the PDH calls and the registry's performance-data reads from results a test sets
 * beforehand, and records what was asked. The PDH entry points are plain functions with no object
 * of their own, so they share the one FakePdh that Fake() returns, while the registry fake keeps
 * its state in the fixture. FakeExports puts the functions into a table that the fixture registers
 * under the library's name, so code under test reaches them through the loader. SetUp must reset
 * the shared state before each test, because it outlives the fixture.
 */
#include "support/fake_pdh.h"

#include <cstring>
#include <new>

#include "platform/windows/wide.h"

namespace hostcaps::testing {

using platform::OpenLibraryCount;
using platform::RegisterBuiltinLibrary;
using platform::RegisterPlatformBuiltinLibraries;
using platform::UnregisterBuiltinLibrary;
using platform::WideLength;

FakePdh& Fake() {
    static FakePdh fake;
    return fake;
}

namespace {

PDH_STATUS HOSTCAPS_WINAPI FakePdhOpenQuery(const WCHAR*, DWORD_PTR, PDH_HQUERY* query) {
    ++Fake().opens;
    if (Fake().openStatus != kErrorSuccess) return Fake().openStatus;
    *query = reinterpret_cast<PDH_HQUERY>(std::uintptr_t{0x51});
    return kErrorSuccess;
}

PDH_STATUS HOSTCAPS_WINAPI FakePdhCloseQuery(PDH_HQUERY) {
    ++Fake().closes;
    return kErrorSuccess;
}

PDH_STATUS HOSTCAPS_WINAPI FakePdhAddCounterW(PDH_HQUERY, const WCHAR* path, DWORD_PTR, PDH_HCOUNTER* counter) {
    Fake().addedPaths.emplace_back(path, WideLength(path));
    // Throws after the path is recorded but before a handle is taken, so live and nextHandle stay
    // as they were.
    if (Fake().addThrows) throw std::bad_alloc();
    if (Fake().addStatus != kErrorSuccess) return Fake().addStatus;
    *counter = reinterpret_cast<PDH_HCOUNTER>(Fake().nextHandle++);
    Fake().live.insert(*counter);
    return kErrorSuccess;
}

PDH_STATUS HOSTCAPS_WINAPI FakePdhRemoveCounter(PDH_HCOUNTER counter) {
    // A successful removal erases the handle from live, so removing it twice fails the second
    // time. A handle in refuseRemove fails and stays live.
    if (Fake().refuseRemove.count(counter) || !Fake().live.count(counter)) return PdhResult(kPdhInvalidHandle);
    Fake().live.erase(counter);
    Fake().removed.push_back(counter);
    return kErrorSuccess;
}

PDH_STATUS HOSTCAPS_WINAPI FakePdhCollectQueryData(PDH_HQUERY) {
    ++Fake().collects;
    return Fake().collectStatus;
}

PDH_STATUS HOSTCAPS_WINAPI FakePdhGetFormattedCounterValue(PDH_HCOUNTER, DWORD format, DWORD*,
                                                           PDH_FMT_COUNTERVALUE* value) {
    ++Fake().formattedReads;
    Fake().lastFormat = format;
    // The value is filled in whatever formattedStatus says, so a test can script the call's status
    // and the counter's own status independently.
    value->CStatus = Fake().formattedCStatus;
    value->longValue = Fake().formattedValue;
    return Fake().formattedStatus;
}

PDH_STATUS HOSTCAPS_WINAPI FakePdhGetRawCounterValue(PDH_HCOUNTER, DWORD*, PDH_RAW_COUNTER* value) {
    ++Fake().rawReads;
    if (Fake().rawStatus != kErrorSuccess) return Fake().rawStatus;
    value->CStatus = kPdhCstatusValidData;
    // Incremented first, so the first sample after a reset carries 1. A failed read returns
    // earlier and uses up no number.
    value->FirstValue = ++Fake().rawSequence;
    value->SecondValue = 0;
    return kErrorSuccess;
}

PDH_STATUS HOSTCAPS_WINAPI FakePdhComputeCounterStatistics(PDH_HCOUNTER, DWORD format, DWORD first, DWORD count,
                                                           PDH_RAW_COUNTER* array, PDH_STATISTICS* data) {
    ++Fake().statsCalls;
    Fake().lastFormat = format;
    Fake().statsFirst = first;
    Fake().statsCount = count;
    // Only the address is kept, not the samples, so it may be compared but not read once the
    // caller's array is gone.
    Fake().statsArray = array;
    if (Fake().statsStatus != kErrorSuccess) return Fake().statsStatus;
    *data = Fake().stats;
    return kErrorSuccess;
}

PDH_STATUS HOSTCAPS_WINAPI FakePdhLookupPerfNameByIndexW(const WCHAR*, DWORD index, WCHAR* buffer, DWORD* capacity) {
    Fake().lookups.push_back(index);
    Fake().lookupCapacities.push_back(*capacity);
    // Succeeds with no terminator and leaves *capacity unchanged, so a caller must bound the name
    // by its buffer size.
    if (Fake().fillWithoutZero) {
        for (DWORD i = 0; i < *capacity; ++i) buffer[i] = HOSTCAPS_W('P');
        return kErrorSuccess;
    }
    auto it = Fake().names.find(index);
    if (it == Fake().names.end()) return PdhResult(kPdhInvalidArgument);
    // Capacity counts characters including the terminator: "Process" has 7, so a capacity of 8 is
    // enough and 7 gives kPdhMoreData with the buffer untouched.
    if (it->second.size() + 1 > *capacity) return PdhResult(kPdhMoreData);
    it->second.copy(buffer, it->second.size());
    buffer[it->second.size()] = 0;
    *capacity = static_cast<DWORD>(it->second.size() + 1);
    return kErrorSuccess;
}

// The static_cast makes the compiler check each fake against the seam's function type;
// reinterpret_cast alone would accept any signature.
#define HOSTCAPS_FAKE_PDH_EXPORT(Export, ...) \
    {#Export, reinterpret_cast<platform::LibraryEntry>(static_cast<platform::Export##Fn>(&Fake##Export))},
const BuiltinExport kAll[] = {HOSTCAPS_PDH_FUNCTIONS(HOSTCAPS_FAKE_PDH_EXPORT)};
#undef HOSTCAPS_FAKE_PDH_EXPORT
constexpr std::size_t kExportCount = sizeof kAll / sizeof kAll[0];

}  // namespace

const BuiltinExport* FakeExports(const char* omit) {
    // One table per omitted name, built once and kept for the process.
    static std::map<std::string, std::vector<BuiltinExport>> tables;
    const std::string key = omit ? omit : "";
    // Map entries don't move when others are added, so table pointers handed out earlier stay
    // valid.
    auto& table = tables[key];
    if (table.empty()) {
        for (std::size_t i = 0; i < kExportCount; ++i) {
            if (omit && std::strcmp(kAll[i].name, omit) == 0) continue;
            table.push_back(kAll[i]);
        }
        // The null entry marks the end, since registration is given no count.
        table.push_back({nullptr, nullptr});
    }
    return table.data();
}

LONG FakeRegistry::RegQueryValueExW(HKEY key, const WCHAR* valueName, DWORD* reserved, DWORD* type, BYTE* out,
                                    DWORD* byteCount) {
    EXPECT_EQ(key, PerformanceDataKey());
    valueNames.emplace_back(valueName, WideLength(valueName));
    if (reserved) reservedSeen = true;
    if (type) *type = kRegMultiSz;
    if (!out) {
        ++sizeQueries;
        if (sizeStatus != kErrorSuccess) return sizeStatus;
        *byteCount = static_cast<DWORD>(data.size());
        return kErrorSuccess;
    }
    ++reads;
    lastCapacity = *byteCount;
    if (readStatus != kErrorSuccess) return readStatus;
    // Nothing is copied and *byteCount keeps the caller's value, so the needed size is not
    // reported here.
    if (*byteCount < data.size()) return kErrorMoreData;
    // The whole data is copied even when readCount is about to be reported in place of its size.
    std::memcpy(out, data.data(), data.size());
    *byteCount = overrideReadCount ? readCount : static_cast<DWORD>(data.size());
    return kErrorSuccess;
}

LONG FakeRegistry::RegCloseKey(HKEY key) {
    EXPECT_EQ(key, PerformanceDataKey());
    ++closes;
    return kErrorSuccess;
}

void FakeRegistry::SetTable(const hostcaps::platform::WideString& text) {
    // Sized in bytes from the string's own length, so embedded zeros are kept: the standard
    // table's 39 characters become 78 bytes.
    data.resize(text.size() * sizeof(WCHAR));
    std::memcpy(data.data(), text.data(), data.size());
}

hostcaps::platform::WideString StandardTable() {
    // Index and name alternate. The literals are separate because a digit right after \0 would be
    // read as part of the octal escape.
    return Chars(HOSTCAPS_W("1\0") HOSTCAPS_W("1847\0") HOSTCAPS_W("6\0") HOSTCAPS_W("% Processor Time\0")
                     HOSTCAPS_W("230\0") HOSTCAPS_W("Process\0") HOSTCAPS_W("\0"));
}

void FakePdhTest::SetUp() {
    Fake() = FakePdh{};
    registry.SetTable(StandardTable());
    scopedRegistry = new ScopedRegistry(registry);
    UseExports(FakeExports());
    // The baseline for TearDown's leak check, which compares against this count rather than zero.
    openBefore = OpenLibraryCount();
}

void FakePdhTest::TearDown() {
    EXPECT_EQ(OpenLibraryCount(), openBefore) << "a library handle was left open";
    delete scopedKernel;
    scopedKernel = nullptr;
    delete scopedRegistry;
    // Back to what the platform provides itself (nothing on Windows).
    UnregisterBuiltinLibrary("PDH.dll");
    RegisterPlatformBuiltinLibraries();
}

void FakePdhTest::UseExports(const BuiltinExport* exports) { ASSERT_TRUE(RegisterBuiltinLibrary("PDH.dll", exports)); }

namespace {
// The native kernel, except that "PDH.dll" cannot be loaded.
class NoPdhKernel final : public platform::ForwardingKernel {
public:
    platform::LibraryHandle OpenLibrary(const std::string& fileName) override {
        if (platform::EqualsIgnoreAsciiCase(fileName, "PDH.dll")) return nullptr;
        return platform::ForwardingKernel::OpenLibrary(fileName);
    }
};
}  // namespace

void FakePdhTest::RemoveLibrary() {
    UnregisterBuiltinLibrary("PDH.dll");
    // Static because the ScopedKernel made from it lasts until TearDown, after this call has
    // returned.
    static NoPdhKernel noPdh;
    if (!scopedKernel) scopedKernel = new platform::ScopedKernel(noPdh);
}

}  // namespace hostcaps::testing
