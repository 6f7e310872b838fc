// Scripted stand-ins for PDH.dll and the registry's performance data, and a
// fixture that installs them.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "platform/loader.h"
#include "platform/windows/perfdata.h"
#include "platform/windows/wide.h"

namespace hostcaps::testing {

using platform::BuiltinExport;
using platform::BYTE;
using platform::DWORD;
using platform::DWORD_PTR;
using platform::FARPROC;
using platform::HKEY;
using platform::kErrorMoreData;
using platform::kErrorSuccess;
using platform::kPdhCstatusValidData;
using platform::kPdhInvalidArgument;
using platform::kPdhInvalidHandle;
using platform::kPdhMoreData;
using platform::kRegMultiSz;
using platform::LONG;
using platform::LONGLONG;
using platform::PDH_FMT_COUNTERVALUE;
using platform::PDH_HCOUNTER;
using platform::PDH_HQUERY;
using platform::PDH_RAW_COUNTER;
using platform::PDH_STATISTICS;
using platform::PDH_STATUS;
using platform::PdhResult;
using platform::PerformanceDataKey;
using platform::RegistryServices;
using platform::ScopedRegistry;
using platform::WCHAR;

// The nine entries the query looks up in PDH.dll, in the order it asks for
// them (the seam's table of PDH functions).
inline constexpr const auto& kPdhEntryNames = platform::kPdhExportNames;
static_assert(sizeof kPdhEntryNames / sizeof kPdhEntryNames[0] == 9, "PDH has nine entries the query uses");

// What the fake library answers and what it was asked.
struct FakePdh {
    // Scripted results.
    PDH_STATUS openStatus = kErrorSuccess;
    PDH_STATUS addStatus = kErrorSuccess;
    PDH_STATUS collectStatus = kErrorSuccess;
    PDH_STATUS formattedStatus = kErrorSuccess;
    DWORD formattedCStatus = kPdhCstatusValidData;
    LONG formattedValue = 0;
    PDH_STATUS rawStatus = kErrorSuccess;
    PDH_STATUS statsStatus = kErrorSuccess;
    PDH_STATISTICS stats{};
    std::map<DWORD, hostcaps::platform::WideString> names{{230, HOSTCAPS_W("Process")},
                                                          {6, HOSTCAPS_W("% Processor Time")}};
    std::set<PDH_HCOUNTER> refuseRemove;
    bool fillWithoutZero = false;  // name lookups fill the whole buffer, no zero
    bool addThrows = false;        // PdhAddCounterW runs out of memory (std::bad_alloc)

    // Calls seen.
    int opens = 0;
    int closes = 0;
    int collects = 0;
    int formattedReads = 0;
    int rawReads = 0;
    int statsCalls = 0;
    std::vector<hostcaps::platform::WideString> addedPaths;  // every PdhAddCounterW, refused ones included
    std::vector<PDH_HCOUNTER> removed;                       // every PdhRemoveCounter that succeeded
    std::vector<DWORD> lookups;                              // name indexes asked for
    std::vector<DWORD> lookupCapacities;
    DWORD statsFirst = 0;
    DWORD statsCount = 0;
    DWORD lastFormat = 0;
    const PDH_RAW_COUNTER* statsArray = nullptr;
    std::set<PDH_HCOUNTER> live;  // counters added and not removed
    LONGLONG rawSequence = 0;     // FirstValue of the last raw sample handed out
    std::uintptr_t nextHandle = 0x1000;
};

FakePdh& Fake();

// The export table with every entry point, or without the one named.
const BuiltinExport* FakeExports(const char* omit = nullptr);

// The registry's performance data, scripted.
class FakeRegistry : public RegistryServices {
public:
    std::vector<unsigned char> data;
    LONG sizeStatus = kErrorSuccess;
    LONG readStatus = kErrorSuccess;
    bool overrideReadCount = false;  // report readCount bytes after a read
    DWORD readCount = 0;
    int sizeQueries = 0;
    int reads = 0;
    int closes = 0;
    std::vector<hostcaps::platform::WideString> valueNames;
    bool reservedSeen = false;
    DWORD lastCapacity = 0;

    LONG RegQueryValueExW(HKEY key, const WCHAR* valueName, DWORD* reserved, DWORD* type, BYTE* out,
                          DWORD* byteCount) override;
    LONG RegCloseKey(HKEY key) override;

    // Sets data to the UTF-16 bytes of text (which may hold zeros).
    void SetTable(const hostcaps::platform::WideString& text);
};

// The characters of a literal that may hold zeros, without the terminating
// zero the compiler adds.
template <std::size_t N>
hostcaps::platform::WideString Chars(const hostcaps::platform::WCHAR (&text)[N]) {
    return hostcaps::platform::WideString(text, N - 1);
}

// The standard table: Process and % Processor Time, ended by the empty string.
hostcaps::platform::WideString StandardTable();

// Installs the fake library as "PDH.dll" and the fake registry, and puts the
// real provider back afterwards; checks that no library handle is left open.
class FakePdhTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    void UseExports(const BuiltinExport* exports);
    // No "PDH.dll" at all: the fake goes, and where the system has a PDH of
    // its own (Windows) the kernel refuses to load it until TearDown.
    void RemoveLibrary();

    FakeRegistry registry;
    ScopedRegistry* scopedRegistry = nullptr;
    platform::ScopedKernel* scopedKernel = nullptr;
    std::size_t openBefore = 0;
};

}  // namespace hostcaps::testing
