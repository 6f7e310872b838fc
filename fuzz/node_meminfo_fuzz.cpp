// A NUMA node's meminfo, distance and huge page folder names:
// ParseNodeMeminfo, ParseDistances, HugePageSize and BracketedMode on any
// bytes, in a buffer of exactly their size.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/memory_text.h"

using namespace hostcaps::platform::memory_text;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<char[]> bytes(new char[size]);
    if (size) std::memcpy(bytes.get(), data, size);
    const std::string_view text(bytes.get(), size);
    for (std::int32_t node : {0, 1, 7}) {
        const NodeMeminfo m = ParseNodeMeminfo(text, node);
        if ((m.total && *m.total % 1024) || (m.free && *m.free % 1024)) std::abort();
    }
    std::vector<std::int32_t> distances;
    if (ParseDistances(text, &distances))
        for (std::int32_t d : distances)
            if (d < 0 || d > 255) std::abort();
    const std::optional<std::uint64_t> huge = HugePageSize(text);
    if (huge && (*huge == 0 || *huge % 1024)) std::abort();
    const std::optional<std::string_view> mode = BracketedMode(text);
    if (mode && *mode != "always" && *mode != "madvise" && *mode != "never") std::abort();
    return 0;
}
