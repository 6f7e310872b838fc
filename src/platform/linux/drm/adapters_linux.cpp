/*
 * Builds the adapter list in stages: the DRM folder gives the cards, the drivers' files and the
 * PCI ID database fill a record for each, and NVML completes the records of cards that the nvidia
 * driver runs. ReadLinuxAdapters works from the options it is given; the AdapterSource here passes
 * the defaults, without NVML where the driver is not present. NVML's answers are matched to
 * records by position, through two vectors filled in step.
 */
#include "platform/linux/drm/adapters_linux.h"

#include "platform/linux/drm/drm_cards.h"
#include "platform/linux/drm/gpu_live.h"

namespace hostcaps::platform {

namespace {

class LinuxAdapters final : public AdapterSource {
public:
    std::vector<AdapterRecord> ListAdapters() override {
        LinuxAdapterOptions options;
        if (!NvidiaDriverPresent()) options.nvmlLibrary = nullptr;
        return ReadLinuxAdapters(options);
    }
    DisplayMemory BootMemory() override {
        const AdapterMemory memory = ReadAdapterMemory(kDrmClassRoot, NvidiaDriverPresent() ? kNvmlLibrary : nullptr);
        return {memory.total, memory.free};
    }
};

}  // namespace

std::vector<AdapterRecord> ReadLinuxAdapters(const LinuxAdapterOptions& options) {
    const std::vector<DrmCard> cards = ReadDrmCards(options.drmRoot);
    std::vector<AdapterRecord> adapters;
    adapters.reserve(cards.size());
    std::vector<std::string> nvidiaAddresses;
    std::vector<std::size_t> nvidiaCards;
    std::optional<PciIdDatabase> database;
    for (const DrmCard& card : cards) {
        AdapterRecord a;
        a.vendorId = card.vendorId;
        a.deviceId = card.deviceId;
        a.driver = card.driver;
        a.integrated = IsIntegrated(card);
        a.vramBytes = card.vramTotal;
        a.sharedBytes = card.sharedTotal;
        a.boot = card.boot;
        ReadGpuLive(options.drmRoot + "/card" + std::to_string(card.number), card.driver, card.vramUsed, &a);
        if (card.vendorId) {
            // The database is opened at the first card with a vendor id and shared by the rest, so
            // a machine without such a card does not open it.
            if (!database) database.emplace(options.pciIds);
            // Ids read from the device folder fit 16 bits, so 0x10000 can equal no real device:
            // the vendor can still be named when the device id is unknown.
            PciNames names = database->Lookup(*card.vendorId, card.deviceId.value_or(0x10000u));
            a.vendorName = std::move(names.vendor);
            a.name = std::move(names.device);
        }
        if (card.driver == "nvidia" && !card.pciAddress.empty()) {
            nvidiaAddresses.push_back(card.pciAddress);
            // The index the record is about to get. With an Intel card0 and an NVIDIA card1,
            // nvidiaCards[0] is 1, and nvml[0] goes to adapters[1].
            nvidiaCards.push_back(adapters.size());
        }
        adapters.push_back(std::move(a));
    }
    if (options.nvmlLibrary && !nvidiaAddresses.empty()) {
        const std::vector<NvmlCard> nvml = ReadNvmlCardsAt(options.nvmlLibrary, nvidiaAddresses);
        for (std::size_t i = 0; i < nvml.size(); ++i) {
            AdapterRecord& a = adapters[nvidiaCards[i]];
            const AdapterMemory& memory = nvml[i].memory;
            if (memory.reported) {
                // A total from the driver's own files is kept; NVML's fills the gap.
                if (!a.vramBytes) a.vramBytes = memory.total;
                a.vramUsedBytes = memory.total - memory.free;
            }
            a.busyPercent = nvml[i].live.busyPercent;
            a.temperatureC = nvml[i].live.temperatureC;
            a.clockMhz = nvml[i].live.clockMhz;
            a.maxClockMhz = nvml[i].live.maxClockMhz;
        }
    }
    return adapters;
}

AdapterSource& NativeAdapters() {
    static LinuxAdapters adapters;
    return adapters;
}

}  // namespace hostcaps::platform
