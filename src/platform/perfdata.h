// The performance-data seam: the types, status codes and entry-point shapes
// of the Performance Data Helper library ("PDH.dll", loaded by name through
// the kernel loader), and the registry's performance data, which is reached
// through RegistryServices so that tests can install a fake.
#pragma once

#include <cstdint>

#include "platform/kernel.h"

namespace hostcaps::platform {

using DWORD = std::uint32_t;
using LONG = std::int32_t;
using LONGLONG = std::int64_t;
using BYTE = std::uint8_t;

// ---------------------------------------------------------------------------
// PDH

using PDH_STATUS = LONG;
using PDH_HQUERY = void*;
using PDH_HCOUNTER = void*;

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

struct PDH_FMT_COUNTERVALUE {
    DWORD CStatus;
    union {
        LONG longValue;
        double doubleValue;
        LONGLONG largeValue;
        const char* AnsiStringValue;
        const WCHAR* WideStringValue;
    };
};

struct PDH_RAW_COUNTER {
    DWORD CStatus;
    FILETIME TimeStamp;
    LONGLONG FirstValue;
    LONGLONG SecondValue;
    DWORD MultiCount;
};

struct PDH_STATISTICS {
    DWORD dwFormat;
    DWORD count;
    PDH_FMT_COUNTERVALUE min;
    PDH_FMT_COUNTERVALUE max;
    PDH_FMT_COUNTERVALUE mean;
};

// Status codes. Function results and counter statuses share the numbering.
constexpr PDH_STATUS ERROR_SUCCESS = 0;
constexpr DWORD PDH_CSTATUS_VALID_DATA = 0x00000000;
constexpr DWORD PDH_CSTATUS_NEW_DATA = 0x00000001;
constexpr DWORD PDH_CSTATUS_NO_MACHINE = 0x800007D0;
constexpr DWORD PDH_CSTATUS_NO_INSTANCE = 0x800007D1;
constexpr DWORD PDH_MORE_DATA = 0x800007D2;
constexpr DWORD PDH_NO_DATA = 0x800007D5;
constexpr DWORD PDH_CSTATUS_NO_OBJECT = 0xC0000BB8;
constexpr DWORD PDH_CSTATUS_NO_COUNTER = 0xC0000BB9;
constexpr DWORD PDH_CSTATUS_INVALID_DATA = 0xC0000BBA;
constexpr DWORD PDH_MEMORY_ALLOCATION_FAILURE = 0xC0000BBB;
constexpr DWORD PDH_INVALID_HANDLE = 0xC0000BBC;
constexpr DWORD PDH_INVALID_ARGUMENT = 0xC0000BBD;
constexpr DWORD PDH_CSTATUS_BAD_COUNTERNAME = 0xC0000BC0;
constexpr DWORD PDH_INSUFFICIENT_BUFFER = 0xC0000BC2;
constexpr DWORD PDH_INVALID_DATA = 0xC0000BC6;

// A status code as the functions return it.
constexpr PDH_STATUS PdhResult(DWORD code) { return static_cast<PDH_STATUS>(code); }

// Formats.
constexpr DWORD PDH_FMT_RAW = 0x00000010;
constexpr DWORD PDH_FMT_ANSI = 0x00000020;
constexpr DWORD PDH_FMT_UNICODE = 0x00000040;
constexpr DWORD PDH_FMT_LONG = 0x00000100;
constexpr DWORD PDH_FMT_DOUBLE = 0x00000200;
constexpr DWORD PDH_FMT_LARGE = 0x00000400;
constexpr DWORD PDH_FMT_NOSCALE = 0x00001000;
constexpr DWORD PDH_FMT_1000 = 0x00002000;
constexpr DWORD PDH_FMT_NODATA = 0x00004000;
constexpr DWORD PDH_FMT_NOCAP100 = 0x00008000;

// Counter types.
constexpr DWORD PERF_100NSEC_TIMER = 0x20510500;

// The nine entry points, with the shapes PDH declares.
using PdhOpenQueryFn = PDH_STATUS (*)(const WCHAR* dataSource, DWORD_PTR userData, PDH_HQUERY* query);
using PdhCloseQueryFn = PDH_STATUS (*)(PDH_HQUERY query);
using PdhAddCounterWFn = PDH_STATUS (*)(PDH_HQUERY query, const WCHAR* fullCounterPath, DWORD_PTR userData,
                                        PDH_HCOUNTER* counter);
using PdhRemoveCounterFn = PDH_STATUS (*)(PDH_HCOUNTER counter);
using PdhCollectQueryDataFn = PDH_STATUS (*)(PDH_HQUERY query);
using PdhGetFormattedCounterValueFn = PDH_STATUS (*)(PDH_HCOUNTER counter, DWORD format, DWORD* type,
                                                     PDH_FMT_COUNTERVALUE* value);
using PdhGetRawCounterValueFn = PDH_STATUS (*)(PDH_HCOUNTER counter, DWORD* type, PDH_RAW_COUNTER* value);
using PdhComputeCounterStatisticsFn = PDH_STATUS (*)(PDH_HCOUNTER counter, DWORD format, DWORD firstEntry,
                                                     DWORD numEntries, PDH_RAW_COUNTER* rawValueArray,
                                                     PDH_STATISTICS* data);
using PdhLookupPerfNameByIndexWFn = PDH_STATUS (*)(const WCHAR* machineName, DWORD nameIndex, WCHAR* nameBuffer,
                                                   DWORD* nameBufferSize);

// ---------------------------------------------------------------------------
// Registry: the performance-data key only.

using HKEY = struct HKEY__*;

inline HKEY PerformanceDataKey() {
    return reinterpret_cast<HKEY>(static_cast<std::intptr_t>(static_cast<std::int32_t>(0x80000004u)));
}
#define HKEY_PERFORMANCE_DATA (::hostcaps::platform::PerformanceDataKey())

constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_MORE_DATA = 234;
constexpr DWORD REG_MULTI_SZ = 7;

class RegistryServices {
public:
    virtual ~RegistryServices() = default;

    // As on Windows: with data null, *byteCount receives the size of the
    // value; otherwise *byteCount is the capacity of data on input and the
    // number of bytes of the value on output (ERROR_MORE_DATA when it does
    // not fit).
    virtual LONG RegQueryValueExW(HKEY key, const WCHAR* valueName, DWORD* reserved, DWORD* type, BYTE* data,
                                  DWORD* byteCount) = 0;
    virtual LONG RegCloseKey(HKEY key) = 0;
};

// The implementation of the build platform.
RegistryServices& NativeRegistry();

// The services in use: the native ones unless a test installed others.
RegistryServices& Registry();

// Installs registry services for the lifetime of the object (tests).
using ScopedRegistry = ScopedOverride<RegistryServices>;

}  // namespace hostcaps::platform
