#include "platform/linux/sysfs/online_cpus.h"

#include <fcntl.h>

#include "platform/posix/local_file.h"

namespace hostcaps::platform {

namespace {

// The kernel's list of a machine's processors is short; a file that fills
// this is not such a list.
constexpr std::size_t kListLimit = 4096;

// Processor numbers are far below this; a larger one is not such a list.
constexpr unsigned long kNumberLimit = 1ul << 20;

// A decimal processor number at p; false when none is there.
bool ParseNumber(const char*& p, const char* end, unsigned long* out) {
    if (p == end || *p < '0' || *p > '9') return false;
    unsigned long v = 0;
    while (p != end && *p >= '0' && *p <= '9') {
        v = v * 10 + static_cast<unsigned long>(*p - '0');
        if (v >= kNumberLimit) return false;
        ++p;
    }
    *out = v;
    return true;
}

}  // namespace

CpuList ParseCpuList(const char* text, std::size_t length) {
    CpuList list;
    if (!text) return list;
    const char* p = text;
    const char* end = text + length;
    while (p != end) {
        unsigned long lo = 0;
        if (!ParseNumber(p, end, &lo)) break;
        unsigned long hi = lo;
        if (p != end && *p == '-') {
            ++p;
            if (!ParseNumber(p, end, &hi)) break;
        }
        if (hi >= lo) list.count += hi - lo + 1;
        for (unsigned long c = lo; c <= hi && c < 64; ++c) list.mask |= std::uint64_t{1} << c;
        if (p == end || *p != ',') break;
        ++p;
    }
    return list;
}

CpuList ReadOnlineCpus(const char* path) {
    // On the stack: the count of processors allocates nothing.
    char text[kListLimit];
    FileStatus status;
    int error = 0;
    const long n = ReadRegularFileInto(AT_FDCWD, path ? path : "", text, sizeof text, &status, &error);
    if (n < 0 || static_cast<std::size_t>(n) == sizeof text) return CpuList{};
    return ParseCpuList(text, static_cast<std::size_t>(n));
}

}  // namespace hostcaps::platform
