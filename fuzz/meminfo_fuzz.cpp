// /proc/meminfo: ParseMeminfo on any bytes, in a buffer of exactly their
// size. Every figure is a whole number of KiB.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/memory_text.h"

using namespace hostcaps::platform::memory_text;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<char[]> bytes(new char[size]);
    if (size) std::memcpy(bytes.get(), data, size);
    const Meminfo m = ParseMeminfo(std::string_view(bytes.get(), size));
    for (const std::optional<std::uint64_t>* v : {&m.total, &m.free, &m.available, &m.swapTotal, &m.swapFree})
        if (*v && **v % 1024 != 0) std::abort();
    (void)ParseLoadAverage(std::string_view(bytes.get(), size));
    return 0;
}
