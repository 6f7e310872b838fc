// What a GPU is doing now, as the gpus() records give it: video memory in
// use and free, the fraction of the last sampling period it was busy, its
// temperature and its shader clock, made from the adapter source's live
// readings (platform/adapters.h). Figures past their range are unknown.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/adapters.h"

namespace hostcaps::gpu {

struct GpuLive {
    std::optional<std::uint64_t> vram_used_bytes;  // bytes in use
    std::optional<std::uint64_t> vram_free_bytes;  // the driver's own figure (DXGI's budget less its use), else
                                                   // vram_bytes less the bytes in use (0 when more are in use)
    std::optional<double> busy;                    // 0.0 .. 1.0
    std::optional<double> temperature_c;           // degrees Celsius, -273.15 .. 1000
    std::optional<double> clock_mhz;               // MHz, above 0 and at most 100 GHz
    std::optional<double> max_clock_mhz;           // MHz, as clock_mhz
};

GpuLive LiveFrom(const platform::AdapterRecord& adapter);

}  // namespace hostcaps::gpu
