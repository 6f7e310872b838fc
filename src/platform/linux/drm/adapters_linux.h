// The display adapters on Linux: the cards of the DRM class folder
// (drm_cards.h), named from the PCI ID database (pci_ids.h), with NVIDIA's
// video memory from its management library (vram_report.h) where its driver
// gives no memory file.
#pragma once

#include <string>
#include <vector>

#include "platform/adapters.h"
#include "platform/linux/drm/pci_ids.h"
#include "platform/linux/drm/vram_report.h"

namespace hostcaps::platform {

struct LinuxAdapterOptions {
    std::string drmRoot = kDrmClassRoot;
    std::string pciIds = kPciIdsPath;
    const char* nvmlLibrary = kNvmlLibrary;  // null: not asked
};

// One record per card, by card number: the PCI ids and the database's names
// (empty when the database does not have them), the driver, the boot flag,
// the memory figures of the driver's files (NVML's for cards that the
// nvidia driver runs and whose folder has none).
std::vector<AdapterRecord> ReadLinuxAdapters(const LinuxAdapterOptions& options);

}  // namespace hostcaps::platform
