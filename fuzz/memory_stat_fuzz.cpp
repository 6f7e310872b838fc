// A control group's memory.stat and cpu.stat, and its limit files:
// StatValue and ParseLimit on any bytes, in a buffer of exactly their size.
// A value found is one the text spells out in decimal.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/memory_text.h"

using namespace hostcaps::platform::memory_text;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<char[]> bytes(new char[size]);
    if (size) std::memcpy(bytes.get(), data, size);
    const std::string_view text(bytes.get(), size);
    for (const char* key : {"inactive_file", "total_inactive_file", "hierarchical_memory_limit", "usage_usec",
                            "nr_periods", "nr_throttled"}) {
        const std::optional<std::uint64_t> v = StatValue(text, key);
        if (v && text.find(std::to_string(*v)) == std::string_view::npos) std::abort();
    }
    const Limit limit = ParseLimit(text);
    if (limit.kind == Limit::kValue && text.find(std::to_string(limit.value)) == std::string_view::npos) std::abort();
    (void)Number(text);
    return 0;
}
