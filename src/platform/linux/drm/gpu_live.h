// What a DRM card is doing now, from its driver's files: amdgpu's
// mem_info_vram_used, gpu_busy_percent, pp_dpm_sclk (the shader clock's
// levels, the current one marked) and its hwmon's first temperature; xe's
// per-tile vram_used, its first GT's cur_freq and max_freq and its hwmon;
// i915's gt_cur_freq_mhz and gt_max_freq_mhz in the card's own folder. Read
// as the other sysfs attributes: a FIFO, a folder, garbage or a missing file
// is no value for that field.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/adapters.h"

namespace hostcaps::platform {

// A clock level table as amdgpu writes it ("0: 500Mhz\n1: 1200Mhz *\n"; a
// level's name may be a number or a letter, "S: 19Mhz"): the level marked
// '*' is the clock now, the highest level the highest clock. At most 64
// lines are read; a line of another form is passed over.
struct DpmClocks {
    std::optional<double> currentMhz, maxMhz;
};
DpmClocks ParseDpmTable(std::string_view text);

// Fills the adapter's live fields from the card folder (<drm>/cardN) of a
// card the driver runs; vramUsed is the figure the card's memory files gave
// (drm_cards.h), if any.
void ReadGpuLive(const std::string& cardFolder, const std::string& driver, std::optional<std::uint64_t> vramUsed,
                 AdapterRecord* adapter);

}  // namespace hostcaps::platform
