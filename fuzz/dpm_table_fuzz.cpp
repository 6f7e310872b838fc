// amdgpu's clock level tables (pp_dpm_sclk): ParseDpmTable over the input.
// Whatever the text, a clock it gives is within (0, 100000] MHz and the
// clock now is no higher than the highest level.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/linux/drm/gpu_live.h"

using namespace hostcaps::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const DpmClocks c = ParseDpmTable(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const auto& v : {c.currentMhz, c.maxMhz})
        if (v && !(*v > 0 && *v <= 100000)) std::abort();
    if (c.currentMhz && (!c.maxMhz || *c.currentMhz > *c.maxMhz)) std::abort();
    return 0;
}
