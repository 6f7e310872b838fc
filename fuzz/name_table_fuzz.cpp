// The "Counter 009" name table walk: FindProcessTimeIndexes over any bytes,
// in a buffer of exactly their size (an odd last byte included), ended by
// an empty string or not.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/windows/perf_counter_query.h"

using namespace hostcaps;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Whole characters only live in the buffer; the walk is told the byte count.
    const std::size_t units = size / sizeof(platform::WCHAR);
    std::unique_ptr<platform::WCHAR[]> table(new platform::WCHAR[units ? units : 1]);
    if (units) std::memcpy(table.get(), data, units * sizeof(platform::WCHAR));
    std::int32_t object = 7, counter = 7;
    platform::pdh::FindProcessTimeIndexes(units ? table.get() : nullptr, units * sizeof(platform::WCHAR), &object,
                                          &counter);
    // Both are written: an index as the table spells it (negative ones too), or -1.
    if (object == 7 && counter == 7 && units == 0) std::abort();
    return 0;
}
