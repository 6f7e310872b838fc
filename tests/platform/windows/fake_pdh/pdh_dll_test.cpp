// PerfCounterQuery and CPUUsage through the Windows loader itself: the tests'
// PDH.dll (fake_pdh_dll.cpp) lies beside this program, the kernel services
// hand the seam's loader its full path for "PDH.dll" (the loader itself
// takes a bare name from the system folder only, never from beside the
// program), and every entry is called through the query's WINAPI-typed
// pointers (on 32-bit Windows a cdecl-typed pointer into these __stdcall
// entries breaks the stack on the first call).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/usage/cpu_usage.h"
#include "platform/kernel.h"
#include "platform/loader.h"
#include "platform/windows/fake_pdh/fake_pdh_script.h"
#include "platform/windows/perf_counter_query.h"
#include "platform/windows/perfdata.h"
#include "platform/windows/wide.h"
#include "support/fake_pdh.h"

namespace hostcaps::testing::pdh_dll {
namespace {

using usage::CPUUsage;
using namespace platform::pdh;
using platform::Kernel;
using platform::OpenLibraryCount;
using platform::WideString;

// Wine's ntdll exports wine_get_version and Windows' own does not. GetModuleHandleW takes no
// reference, so nothing has to be released.
bool UnderWine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A null module gives the path of the program itself.
WideString ModulePath(HMODULE module) {
    WCHAR buffer[1024];
    const DWORD n = ::GetModuleFileNameW(module, buffer, 1024);
    return WideString(buffer, n);
}

// Keeps the last separator, so a file name can be appended directly. Without a separator, npos + 1
// wraps to 0 and the result is empty.
WideString DirectoryOf(const WideString& path) { return path.substr(0, path.find_last_of(L"\\/") + 1); }

const WCHAR kPath[] = L"\\Process(worker)\\% Processor Time";

// The tests' PDH.dll, by its full path.
WideString TestLibraryPath() { return DirectoryOf(ModulePath(nullptr)) + L"PDH.dll"; }

// The native kernel services, but that "PDH.dll" is the tests' library, by
// its full path, through the native loader.
class TestPdhKernel final : public platform::ForwardingKernel {
public:
    platform::LibraryHandle OpenLibrary(const std::string& fileName) override {
        if (platform::EqualsIgnoreAsciiCase(fileName, "PDH.dll"))
            return platform::NativeKernel().OpenLibrary(platform::WideToBytes(TestLibraryPath()));
        return platform::ForwardingKernel::OpenLibrary(fileName);
    }
};

// The usage a mean gives: the mean times the single-precision 0.01.
double Usage(LONG mean) { return static_cast<double>(mean) * static_cast<double>(0.01f); }

class PdhDllTest : public ::testing::Test {
protected:
    void SetUp() override {
        openBefore = OpenLibraryCount();
        // A reference of the test's own, past the system loader's policy: the
        // script's memory stays mapped while the code under test loads and
        // frees the library.
        library = ::LoadLibraryW(TestLibraryPath().c_str());
        ASSERT_NE(library, nullptr);
        scopedKernel = new platform::ScopedKernel(kernel);
        const auto scriptEntry = reinterpret_cast<FakePdhScriptFn>(
            reinterpret_cast<void (*)()>(::GetProcAddress(library, kFakePdhScriptExport)));
        ASSERT_NE(scriptEntry, nullptr) << "PDH.dll is not the tests' library";
        script = scriptEntry();
        AddName(230, L"Process");
        AddName(6, L"% Processor Time");
        registry.SetTable(StandardTable());
        scopedRegistry = new platform::ScopedRegistry(registry);
    }

    void TearDown() override {
        delete scopedRegistry;
        delete scopedKernel;
        EXPECT_EQ(OpenLibraryCount(), openBefore) << "a library handle was left open";
        if (script) {
            EXPECT_EQ(script->liveCounters, 0) << "a counter was left in the query";
        }
        if (library) ::FreeLibrary(library);
    }

    void AddName(DWORD index, const WCHAR* text) {
        FakePdhName& name = script->names[script->nameCount++];
        name.index = index;
        // At most 63 of the 64 characters are written; the last cell is still zero from the reset,
        // so the name stays terminated.
        std::wcsncpy(name.text, text, 63);
    }

    // Steps of the script, each a value with a counter status.
    void Steps(const std::vector<std::pair<LONG, DWORD>>& steps) {
        // Takes at most kMaxSteps steps. It does not rewind the library's position, so call it
        // before the first collect.
        script->stepCount = static_cast<int>(steps.size());
        for (std::size_t i = 0; i < steps.size(); ++i) {
            script->values[i] = steps[i].first;
            script->cstatus[i] = steps[i].second;
        }
    }

    std::size_t openBefore = 0;
    HMODULE library = nullptr;
    FakePdhScript* script = nullptr;
    FakeRegistry registry;
    platform::ScopedRegistry* scopedRegistry = nullptr;
    TestPdhKernel kernel;
    platform::ScopedKernel* scopedKernel = nullptr;
};

// (That the loader takes no PDH.dll by name from beside the program is the
// planted libraries' test: here the tests' library is mapped already, and a
// module of that name that is mapped answers for it.)
TEST_F(PdhDllTest, TheLoaderMapsTheLibraryByItsPath) {
    EXPECT_EQ(ModulePath(library), TestLibraryPath());
    // The seam's loader hands out the system's own handle: no built-in
    // library answers for PDH.dll on Windows.
    const platform::LibraryHandle seam = Kernel().OpenLibrary("pdh.DLL");
    ASSERT_EQ(reinterpret_cast<HMODULE>(seam), library);
    for (const char* name : kPdhEntryNames) {
        SCOPED_TRACE(name);
        const platform::LibraryEntry entry = Kernel().LibrarySymbol(seam, name);
        ASSERT_NE(entry, nullptr);
        HMODULE owner = nullptr;
        ASSERT_NE(
            ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 reinterpret_cast<LPCWSTR>(entry), &owner),
            0);
        EXPECT_EQ(owner, library);
    }
    EXPECT_TRUE(Kernel().CloseLibrary(seam));
}

TEST_F(PdhDllTest, QueryLifeCycleThroughTheLibrary) {
    {
        PerfCounterQuery query;
        ASSERT_TRUE(query.Initialize());
        EXPECT_EQ(reinterpret_cast<HMODULE>(query.library), library);
        EXPECT_EQ(script->opens, 1);
        EXPECT_EQ(script->openSource, nullptr);
        EXPECT_EQ(script->openUserData, 1u);

        EXPECT_EQ(query.AddCounter(kPath), 0);
        EXPECT_EQ(WideString(script->lastPath), kPath);
        EXPECT_EQ(script->lastAddUserData, reinterpret_cast<DWORD_PTR>(query.FindCounter(0)));
        EXPECT_EQ(query.AddCounter(L"\\Process(b)\\% Processor Time"), 1);
        script->addStatus = PDH_CSTATUS_BAD_COUNTERNAME;
        EXPECT_EQ(query.AddCounter(L"\\Nothing(c)\\here"), -1);
        script->addStatus = ERROR_SUCCESS;
        EXPECT_EQ(query.AddCounter(L"\\Process(d)\\% Processor Time"), 2);
        EXPECT_EQ(script->adds, 4);
        EXPECT_EQ(script->liveCounters, 3);

        EXPECT_TRUE(query.RemoveCounter(0));
        EXPECT_FALSE(query.RemoveCounter(0));
        EXPECT_EQ(script->removes, 1);
        EXPECT_NE(query.FindCounter(1), nullptr);
        EXPECT_NE(query.FindCounter(2), nullptr);
        EXPECT_EQ(query.AddCounter(kPath), 3);

        query.Shutdown();
        EXPECT_EQ(script->removes, 4);
        EXPECT_EQ(script->closes, 1);
        EXPECT_EQ(query.library, nullptr);
        EXPECT_EQ(OpenLibraryCount(), openBefore);
    }
    EXPECT_EQ(script->closes, 1);
}

// The ring of 20 raw samples as the library sees it handed back: after each
// good reading k (the value k), which entries the statistics are given, and
// the minimum, maximum and mean (truncated) of them.
struct RingCase {
    int reading;
    DWORD first;
    DWORD count;
    LONG minimum;
    LONG maximum;
    LONG mean;
};

TEST_F(PdhDllTest, RingOfTwentyRawSamplesReachesTheStatistics) {
    std::vector<std::pair<LONG, DWORD>> steps;
    // Reading k has the value k, so each entry tells which reading it came from. 45 readings go
    // past two full turns of the ring and stay below kMaxSteps.
    for (LONG v = 1; v <= 45; ++v) steps.push_back({v, PDH_CSTATUS_VALID_DATA});
    Steps(steps);
    // Reading k lands in slot (k - 1) % 20, and once the ring is full the oldest is in slot k %
    // 20. After reading 25 the ring holds 6 to 25 starting at slot 5; their sum is 310, and 310 /
    // 20 truncates to 15.
    const RingCase cases[] = {
        {1, 0, 1, 1, 1, 1},       {2, 0, 2, 1, 2, 1},      {19, 0, 19, 1, 19, 10},
        {20, 0, 20, 1, 20, 10},   {21, 1, 20, 2, 21, 11},  {25, 5, 20, 6, 25, 15},
        {39, 19, 20, 20, 39, 29}, {40, 0, 20, 21, 40, 30}, {45, 5, 20, 26, 45, 35},
    };
    PerfCounterQuery query;
    ASSERT_TRUE(query.Initialize());
    const std::int32_t id = query.AddCounter(kPath);
    ASSERT_EQ(id, 0);
    int reading = 0;
    for (const RingCase& c : cases) {
        SCOPED_TRACE(c.reading);
        // Readings only go forward, so the cases must be in ascending order.
        while (reading < c.reading) {
            ++reading;
            ASSERT_TRUE(query.Collect());
            ASSERT_EQ(query.GetFormattedValue(id), reading);
        }
        // No case expects -1, so an output that GetStatistics left unwritten would fail the
        // comparisons below.
        std::int32_t minimum = -1, maximum = -1, mean = -1;
        ASSERT_TRUE(query.GetStatistics(id, &minimum, &maximum, &mean));
        EXPECT_EQ(script->lastFormat, static_cast<DWORD>(PDH_FMT_LONG));
        EXPECT_EQ(script->statsFirst, c.first);
        EXPECT_EQ(script->statsCount, c.count);
        // Oldest first, the values are consecutive: a wrong start or a wrong wrap shows up at the
        // exact entry.
        for (DWORD i = 0; i < c.count; ++i)
            EXPECT_EQ(script->statsEntries[i], c.minimum + static_cast<LONG>(i)) << "entry " << i;
        EXPECT_EQ(minimum, c.minimum);
        EXPECT_EQ(maximum, c.maximum);
        EXPECT_EQ(mean, c.mean);
    }
    // One raw sample for each good reading; asking for statistics takes none.
    EXPECT_EQ(script->rawReads, 45);
    query.Shutdown();
}

TEST_F(PdhDllTest, ReadingWithoutAValueStartsTheRingAgain) {
    Steps({{10, PDH_CSTATUS_VALID_DATA},
           {20, PDH_CSTATUS_VALID_DATA},
           {99, PDH_CSTATUS_NEW_DATA},
           {30, PDH_CSTATUS_VALID_DATA},
           {50, PDH_CSTATUS_VALID_DATA}});
    PerfCounterQuery query;
    ASSERT_TRUE(query.Initialize());
    const std::int32_t id = query.AddCounter(kPath);
    // The third step has a number, 99, but its status carries no valid value, so the reading fails
    // although the collect succeeds.
    const std::int32_t expected[] = {10, 20, kFailedValue, 30, 50};
    for (std::int32_t value : expected) {
        ASSERT_TRUE(query.Collect());
        EXPECT_EQ(query.GetFormattedValue(id), value);
    }
    EXPECT_EQ(script->rawReads, 4);  // none for the reading without a value
    std::int32_t minimum = 0, maximum = 0, mean = 0;
    ASSERT_TRUE(query.GetStatistics(id, &minimum, &maximum, &mean));
    EXPECT_EQ(script->statsFirst, 0u);
    // Only 30 and 50 are left, with mean 40. Had 10 and 20 been kept, the count would be 4 and the
    // minimum 10.
    EXPECT_EQ(script->statsCount, 2u);
    EXPECT_EQ(minimum, 30);
    EXPECT_EQ(maximum, 50);
    EXPECT_EQ(mean, 40);
    query.Shutdown();
}

TEST_F(PdhDllTest, CPUUsageOverTheLibrary) {
    // Real PDH gives a rate counter's first reading without a value. The
    // raw values are the processor time so far: 50, 75 and 50 percent of
    // each collection's 100 units.
    Steps({{0, PDH_CSTATUS_INVALID_DATA},
           {50, PDH_CSTATUS_VALID_DATA},
           {125, PDH_CSTATUS_VALID_DATA},
           {175, PDH_CSTATUS_VALID_DATA}});
    {
        CPUUsage usage(std::string_view{"python#1"});
        ASSERT_TRUE(usage.Measures());
        EXPECT_EQ(WideString(script->lastPath), L"\\Process(python#1)\\% Processor Time");
        ASSERT_EQ(script->lookups, 2);
        EXPECT_EQ(script->lookupIndexes[0], 230u);
        EXPECT_EQ(script->lookupIndexes[1], 6u);
        EXPECT_EQ(script->lookupCapacities[0], 2048u);
        EXPECT_EQ(script->lookupCapacities[1], 2048u);
        EXPECT_EQ(registry.sizeQueries, 1);
        EXPECT_EQ(registry.reads, 1);

        // The rates and their ring are the core's, from the raw values.
        EXPECT_EQ(usage.GetCPUUsage(), -1.0);
        EXPECT_EQ(usage.GetCPUUsage(), Usage(50));
        EXPECT_EQ(usage.GetCPUUsage(), Usage(75));
        EXPECT_EQ(usage.GetCPUUsage(), Usage(63));  // 75 and 50
        EXPECT_EQ(script->collects, 4);
        EXPECT_EQ(script->statsCalls, 0);
    }
    EXPECT_EQ(script->removes, 1);
    EXPECT_EQ(script->closes, 1);
    EXPECT_EQ(registry.closes, 1);
}

// Each failure of the library, one at a time: what a usage reads, what was
// asked of the library, and that everything is given back.
struct FailureCase {
    const char* what;
    PDH_STATUS open;
    PDH_STATUS add;
    PDH_STATUS collect;
    PDH_STATUS formatted;
    PDH_STATUS raw;
    PDH_STATUS stats;
    bool measures;
    double usage;
    int adds;
    int formattedReads;
    int closes;
};

TEST_F(PdhDllTest, FailuresOfTheLibrary) {
    const PDH_STATUS ok = ERROR_SUCCESS;
    const PDH_STATUS bad = PDH_INVALID_DATA;
    const FailureCase cases[] = {
        {"nothing fails", ok, ok, ok, ok, ok, ok, true, Usage(40), 1, 2, 1},
        {"open fails", platform::PdhResult(PDH_MEMORY_ALLOCATION_FAILURE), ok, ok, ok, ok, ok, false, -1.0, 0, 0, 0},
        {"add fails", ok, platform::PdhResult(PDH_CSTATUS_NO_OBJECT), ok, ok, ok, ok, false, -1.0, 1, 0, 1},
        {"collect fails", ok, ok, platform::PdhResult(PDH_NO_DATA), ok, ok, ok, true, -1.0, 1, 0, 1},
        {"formatted value fails", ok, ok, ok, bad, ok, ok, true, -1.0, 1, 2, 1},
        {"raw sample fails", ok, ok, ok, ok, bad, ok, true, -1.0, 1, 2, 1},
        {"statistics fail: not asked for", ok, ok, ok, ok, ok, bad, true, Usage(40), 1, 2, 1},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto scriptEntry = reinterpret_cast<FakePdhScriptFn>(
            reinterpret_cast<void (*)()>(::GetProcAddress(library, kFakePdhScriptExport)));
        script = scriptEntry();
        AddName(230, L"Process");
        AddName(6, L"% Processor Time");
        Steps({{0, PDH_CSTATUS_VALID_DATA}, {40, PDH_CSTATUS_VALID_DATA}});
        script->openStatus = c.open;
        script->addStatus = c.add;
        script->collectStatus = c.collect;
        script->formattedStatus = c.formatted;
        script->rawStatus = c.raw;
        script->statsStatus = c.stats;
        {
            CPUUsage usage(std::string_view{"worker"});
            EXPECT_EQ(usage.Measures(), c.measures);
            EXPECT_EQ(usage.GetCPUUsage(), -1.0);  // nothing before it
            EXPECT_EQ(usage.GetCPUUsage(), c.usage);
            EXPECT_EQ(script->adds, c.adds);
            EXPECT_EQ(script->formattedReads, c.formattedReads);
        }
        EXPECT_EQ(script->opens, 1);
        EXPECT_EQ(script->closes, c.closes);
        EXPECT_EQ(script->liveCounters, 0);
        EXPECT_EQ(OpenLibraryCount(), openBefore);
    }
}

// Wine's own name table has neither "Process" nor "% Processor Time" (its
// Counter 009 holds "1 1847" and "1846 End Marker"): through the real
// registry the walk finds no index, the name lookup is asked for -1 and
// refuses it, and no counter is added.
TEST_F(PdhDllTest, WinesOwnNameTableFindsNoIndex) {
    if (!UnderWine()) GTEST_SKIP() << "the table is Wine's";
    delete scopedRegistry;
    scopedRegistry = nullptr;
    platform::RegistryServices& native = platform::NativeRegistry();
    DWORD type = 0, size = 0;
    ASSERT_EQ(native.RegQueryValueExW(platform::PerformanceDataKey(), L"Counter 009", nullptr, &type, nullptr, &size),
              ERROR_SUCCESS);
    std::vector<WCHAR> table(size / sizeof(WCHAR) + 1);
    DWORD read = size;
    ASSERT_EQ(native.RegQueryValueExW(platform::PerformanceDataKey(), L"Counter 009", nullptr, &type,
                                      reinterpret_cast<BYTE*>(table.data()), &read),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
    std::int32_t objectIndex = 0, counterIndex = 0;
    FindProcessTimeIndexes(table.data(), read, &objectIndex, &counterIndex);
    EXPECT_EQ(objectIndex, -1);
    EXPECT_EQ(counterIndex, -1);

    {
        CPUUsage usage(std::string_view{"python"});
        EXPECT_FALSE(usage.Measures());
        EXPECT_EQ(usage.GetCPUUsage(), -1.0);
        ASSERT_EQ(script->lookups, 1);
        EXPECT_EQ(script->lookupIndexes[0], 0xFFFFFFFFu);
        EXPECT_EQ(script->adds, 0);
    }
    EXPECT_EQ(script->closes, 1);
}

}  // namespace
}  // namespace hostcaps::testing::pdh_dll
