// The DRM class folder: ReadDrmVideoMemory over a tree made from the input
// (fuzz/tree.h). Whatever the files hold, a card that reports gives no more
// free memory than there is.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/linux/drm/vram_report.h"
#include "tree.h"

using namespace hostcaps::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static hostcaps::fuzz::FileTree tree;
    const std::string& root = tree.Build(std::string_view(reinterpret_cast<const char*>(data), size));
    AdapterMemory memory;
    memory.total = 77;
    if (!ReadDrmVideoMemory(root, &memory)) {
        if (memory.reported || memory.total != 77) std::abort();  // untouched
        return 0;
    }
    if (!memory.reported || memory.free > memory.total) std::abort();
    return 0;
}
