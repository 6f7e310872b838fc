#include "platform/linux/online_cpus.h"

#include "platform/linux/sysfs_file.h"

namespace hostcaps::platform {

namespace {

// The kernel's list of a machine's processors is short; anything longer is
// not such a list.
constexpr std::size_t kListLimit = 4096;

// A decimal number at p, at most a few digits; false when none is there.
bool ParseNumber(const char*& p, const char* end, unsigned long* out) {
    if (p == end || *p < '0' || *p > '9') return false;
    unsigned long v = 0;
    while (p != end && *p >= '0' && *p <= '9') {
        if (v < 1000000) v = v * 10 + static_cast<unsigned long>(*p - '0');
        ++p;
    }
    *out = v;
    return true;
}

}  // namespace

std::uint64_t ParseCpuListMask(const char* text, std::size_t length) {
    std::uint64_t mask = 0;
    if (!text) return 0;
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
        for (unsigned long c = lo; c <= hi && c < 64; ++c) mask |= std::uint64_t{1} << c;
        if (p == end || *p != ',') break;
        ++p;
    }
    return mask;
}

std::uint64_t ReadOnlineCpuMask(const char* path) {
    const FileText file = ReadRegularFile(path ? path : "", kListLimit);
    if (!file.read() || file.truncated) return 0;
    return ParseCpuListMask(file.text.data(), file.text.size());
}

}  // namespace hostcaps::platform
