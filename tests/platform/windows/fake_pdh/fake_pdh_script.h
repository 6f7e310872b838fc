// The script of the tests' PDH.dll (fake_pdh_dll.cpp), a real DLL that the
// Windows loader finds beside the test program: what it answers and what it
// was asked. The test reaches the library's one record through its export
// FakePdh_Script and sets it up before each case.
//
// The library's model: each PdhCollectQueryData moves to the next step of
// the script (the last step repeats); a formatted read answers the step's
// value with the step's counter status; a raw sample carries the step's value
// in FirstValue (and 100 times the collect number in SecondValue); the statistics are
// the minimum, maximum and mean (truncated) of FirstValue over the entries
// handed back, read as a ring from the first entry.
#pragma once

#include "platform/windows/sdk.h"

namespace hostcaps::testing::pdh_dll {

inline constexpr int kMaxSteps = 64;
inline constexpr int kMaxCounters = 8;
inline constexpr int kMaxNames = 4;
inline constexpr int kMaxLookups = 8;
inline constexpr int kMaxEntries = 32;
inline constexpr int kPathCapacity = 1024;

struct FakePdhName {
    DWORD index;
    WCHAR text[64];
};

struct FakePdhScript {
    // ---- What the library answers.
    PDH_STATUS openStatus;
    PDH_STATUS addStatus;
    PDH_STATUS collectStatus;
    PDH_STATUS formattedStatus;
    PDH_STATUS rawStatus;
    PDH_STATUS statsStatus;
    DWORD statsCStatus[3];  // of min, max and mean
    int stepCount;
    LONG values[kMaxSteps];
    DWORD cstatus[kMaxSteps];  // counter status of the formatted value
    int nameCount;
    FakePdhName names[kMaxNames];

    // ---- What it was asked.
    int opens;
    const WCHAR* openSource;
    DWORD_PTR openUserData;
    int closes;
    int adds;
    WCHAR lastPath[kPathCapacity];
    DWORD_PTR lastAddUserData;
    int removes;  // successful ones
    int liveCounters;
    int collects;
    int formattedReads;
    int rawReads;
    int statsCalls;
    DWORD lastFormat;
    DWORD statsFirst;
    DWORD statsCount;
    LONGLONG statsEntries[kMaxEntries];  // FirstValue of the entries, oldest first
    int lookups;
    DWORD lookupIndexes[kMaxLookups];
    DWORD lookupCapacities[kMaxLookups];
};

// The export: the library's record (cdecl; the PDH entries are WINAPI).
using FakePdhScriptFn = FakePdhScript* (*)();
inline constexpr char kFakePdhScriptExport[] = "FakePdh_Script";

}  // namespace hostcaps::testing::pdh_dll
