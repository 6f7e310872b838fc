// The performance-data seam: the types, status codes and entry-point shapes
// of the Performance Data Helper library ("PDH.dll", loaded by name through
// the kernel loader), and the registry's performance data, which is reached
// through RegistryServices so that tests can install a fake.
#pragma once

#include <cstdint>

#include "platform/kernel.h"
#include "platform/windows/types.h"

namespace hostcaps::platform {

// ---------------------------------------------------------------------------
// PDH

// PDH's types, in the SDK's layouts.
using PDH_STATUS = LONG;
using PDH_HQUERY = void*;
using PDH_HCOUNTER = void*;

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
HOSTCAPS_SEAM_CONSTANT(PDH_STATUS, kErrorSuccess, ERROR_SUCCESS, 0)
HOSTCAPS_SEAM_CONSTANT(DWORD, kPdhCstatusValidData, PDH_CSTATUS_VALID_DATA, 0x00000000)
HOSTCAPS_SEAM_CONSTANT(DWORD, kPdhCstatusNewData, PDH_CSTATUS_NEW_DATA, 0x00000001)
HOSTCAPS_SEAM_CONSTANT(DWORD, kPdhCstatusNoMachine, PDH_CSTATUS_NO_MACHINE, 0x800007D0)
HOSTCAPS_SEAM_CONSTANT(DWORD, kPdhCstatusNoInstance, PDH_CSTATUS_NO_INSTANCE, 0x800007D1)
HOSTCAPS_SEAM_CONSTANT(DWORD, kPdhMoreData, PDH_MORE_DATA, 0x800007D2)
HOSTCAPS_SEAM_CONSTANT(DWORD, kPdhNoData, PDH_NO_DATA, 0x800007D5)
HOSTCAPS_SEAM_CONSTANT(DWORD, kPdhCstatusNoObject, PDH_CSTATUS_NO_OBJECT, 0xC0000BB8)
HOSTCAPS_SEAM_CONSTANT(DWORD, kPdhCstatusNoCounter, PDH_CSTATUS_NO_COUNTER, 0xC0000BB9)
HOSTCAPS_SEAM_CONSTANT(DWORD, kPdhCstatusInvalidData, PDH_CSTATUS_INVALID_DATA, 0xC0000BBA)
HOSTCAPS_SEAM_CONSTANT(DWORD, kPdhMemoryAllocationFailure, PDH_MEMORY_ALLOCATION_FAILURE, 0xC0000BBB)
HOSTCAPS_SEAM_CONSTANT(DWORD, kPdhInvalidHandle, PDH_INVALID_HANDLE, 0xC0000BBC)
HOSTCAPS_SEAM_CONSTANT(DWORD, kPdhInvalidArgument, PDH_INVALID_ARGUMENT, 0xC0000BBD)
HOSTCAPS_SEAM_CONSTANT(DWORD, kPdhCstatusBadCountername, PDH_CSTATUS_BAD_COUNTERNAME, 0xC0000BC0)
HOSTCAPS_SEAM_CONSTANT(DWORD, kPdhInsufficientBuffer, PDH_INSUFFICIENT_BUFFER, 0xC0000BC2)
HOSTCAPS_SEAM_CONSTANT(DWORD, kPdhInvalidData, PDH_INVALID_DATA, 0xC0000BC6)

// A status code as the functions return it.
constexpr PDH_STATUS PdhResult(DWORD code) { return static_cast<PDH_STATUS>(code); }

// Formats.
HOSTCAPS_SEAM_CONSTANT(DWORD, kPdhFmtRaw, PDH_FMT_RAW, 0x00000010)
HOSTCAPS_SEAM_CONSTANT(DWORD, kPdhFmtAnsi, PDH_FMT_ANSI, 0x00000020)
HOSTCAPS_SEAM_CONSTANT(DWORD, kPdhFmtUnicode, PDH_FMT_UNICODE, 0x00000040)
HOSTCAPS_SEAM_CONSTANT(DWORD, kPdhFmtLong, PDH_FMT_LONG, 0x00000100)
HOSTCAPS_SEAM_CONSTANT(DWORD, kPdhFmtDouble, PDH_FMT_DOUBLE, 0x00000200)
HOSTCAPS_SEAM_CONSTANT(DWORD, kPdhFmtLarge, PDH_FMT_LARGE, 0x00000400)
HOSTCAPS_SEAM_CONSTANT(DWORD, kPdhFmtNoscale, PDH_FMT_NOSCALE, 0x00001000)
HOSTCAPS_SEAM_CONSTANT(DWORD, kPdhFmt1000, PDH_FMT_1000, 0x00002000)
HOSTCAPS_SEAM_CONSTANT(DWORD, kPdhFmtNodata, PDH_FMT_NODATA, 0x00004000)
HOSTCAPS_SEAM_CONSTANT(DWORD, kPdhFmtNocap100, PDH_FMT_NOCAP100, 0x00008000)

// Counter types.
HOSTCAPS_SEAM_CONSTANT(DWORD, kPerf100NsecTimer, PERF_100NSEC_TIMER, 0x20510500)

// The nine entry points the query uses, in the order it looks them up, with
// the shapes and the calling convention PDH declares. A row is
//     X(Export, Declared, member, Result, (parameters))
// Export the name PDH.dll exports (and the stand-in's function), Declared the
// SDK's declaration of it (PdhOpenQuery is PDH.dll's name for PdhOpenQueryW),
// member the query's pointer to it. The entry types (ExportFn), the query's
// members, lookups and reset, the stand-in's and the fakes' export lists and
// the checks against the SDK are made from it.
// clang-format off
#define HOSTCAPS_PDH_FUNCTIONS(X)                                                                         \
    X(PdhOpenQuery, PdhOpenQueryW, openQuery, PDH_STATUS,                                                 \
      (const WCHAR* dataSource, DWORD_PTR userData, PDH_HQUERY* query))                                   \
    X(PdhCloseQuery, PdhCloseQuery, closeQuery, PDH_STATUS, (PDH_HQUERY query))                           \
    X(PdhAddCounterW, PdhAddCounterW, addCounter, PDH_STATUS,                                             \
      (PDH_HQUERY query, const WCHAR* fullCounterPath, DWORD_PTR userData, PDH_HCOUNTER* counter))        \
    X(PdhRemoveCounter, PdhRemoveCounter, removeCounter, PDH_STATUS, (PDH_HCOUNTER counter))              \
    X(PdhCollectQueryData, PdhCollectQueryData, collectQueryData, PDH_STATUS, (PDH_HQUERY query))         \
    X(PdhGetFormattedCounterValue, PdhGetFormattedCounterValue, getFormattedCounterValue, PDH_STATUS,     \
      (PDH_HCOUNTER counter, DWORD format, DWORD* type, PDH_FMT_COUNTERVALUE* value))                     \
    X(PdhGetRawCounterValue, PdhGetRawCounterValue, getRawCounterValue, PDH_STATUS,                       \
      (PDH_HCOUNTER counter, DWORD* type, PDH_RAW_COUNTER* value))                                        \
    X(PdhComputeCounterStatistics, PdhComputeCounterStatistics, computeCounterStatistics, PDH_STATUS,     \
      (PDH_HCOUNTER counter, DWORD format, DWORD firstEntry, DWORD numEntries,                            \
       PDH_RAW_COUNTER* rawValueArray, PDH_STATISTICS* data))                                             \
    X(PdhLookupPerfNameByIndexW, PdhLookupPerfNameByIndexW, lookupPerfNameByIndex, PDH_STATUS,            \
      (const WCHAR* machineName, DWORD nameIndex, WCHAR* nameBuffer, DWORD* nameBufferSize))
// clang-format on

#define HOSTCAPS_PDH_ENTRY_TYPE(Export, Declared, member, Result, Parameters) \
    using Export##Fn = Result(HOSTCAPS_WINAPI*) Parameters;
HOSTCAPS_PDH_FUNCTIONS(HOSTCAPS_PDH_ENTRY_TYPE)
#undef HOSTCAPS_PDH_ENTRY_TYPE

// The exported names, in the table's order.
#define HOSTCAPS_PDH_EXPORT_NAME(Export, ...) #Export,
inline constexpr const char* kPdhExportNames[] = {HOSTCAPS_PDH_FUNCTIONS(HOSTCAPS_PDH_EXPORT_NAME)};
#undef HOSTCAPS_PDH_EXPORT_NAME

// ---------------------------------------------------------------------------
// Registry: the performance-data key only.

// HKEY_PERFORMANCE_DATA: the predefined key's value, sign-extended to the
// width of a pointer as the SDK defines it.
inline HKEY PerformanceDataKey() {
    return reinterpret_cast<HKEY>(static_cast<std::intptr_t>(static_cast<std::int32_t>(0x80000004u)));
}

HOSTCAPS_SEAM_CONSTANT(LONG, kErrorFileNotFound, ERROR_FILE_NOT_FOUND, 2)
HOSTCAPS_SEAM_CONSTANT(LONG, kErrorInvalidHandle, ERROR_INVALID_HANDLE, 6)
HOSTCAPS_SEAM_CONSTANT(LONG, kErrorInvalidParameter, ERROR_INVALID_PARAMETER, 87)
HOSTCAPS_SEAM_CONSTANT(LONG, kErrorMoreData, ERROR_MORE_DATA, 234)
HOSTCAPS_SEAM_CONSTANT(DWORD, kRegMultiSz, REG_MULTI_SZ, 7)

class RegistryServices {
public:
    virtual ~RegistryServices() = default;

    // As on Windows: with data null, *byteCount receives the size of the
    // value; otherwise *byteCount is the capacity of data on input and the
    // number of bytes of the value on output (kErrorMoreData when it does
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
