// The kernel's list of processors ("0-3,8\n"): ParseCpuList on any bytes, in
// a buffer of exactly their size. The mask holds no more processors than the
// list counts.
#include <bitset>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/linux/sysfs/online_cpus.h"

using namespace hostcaps::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<char[]> text(new char[size]);
    if (size) std::memcpy(text.get(), data, size);
    const CpuList list = ParseCpuList(text.get(), size);
    if (std::bitset<64>(list.mask).count() > list.count) std::abort();
    return 0;
}
