// The /proc/<pid>/stat line: ParseStat on any bytes, in a buffer of exactly
// their size. An accepted line's name lies inside the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/linux/proc/proc_stat.h"

using namespace hostcaps::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<char[]> text(new char[size]);
    if (size) std::memcpy(text.get(), data, size);
    proc::StatFields fields;
    if (!proc::ParseStat(text.get(), size, &fields)) return 0;
    if (fields.name) {
        if (fields.name < text.get() || fields.name + fields.nameLength > text.get() + size) std::abort();
    }
    return 0;
}
