#include "platform/linux/drm/vram_report.h"

#include <unistd.h>

#include <optional>

#include "platform/linux/drm/drm_cards.h"

namespace hostcaps::platform {

namespace {

// The figures of the session's answer.
bool Store(const std::optional<NvmlMemory>& memory, AdapterMemory* out) {
    if (!memory) return false;
    out->reported = true;
    out->total = memory->total;
    out->free = memory->free;
    return true;
}

}  // namespace

bool ReadDrmVideoMemory(const std::string& root, AdapterMemory* out) {
    const DrmCard* best = nullptr;
    const std::vector<DrmCard> cards = ReadDrmCards(root);  // by number
    for (const DrmCard& card : cards)
        if (card.vramTotal && (!best || (card.boot && !best->boot))) best = &card;
    if (!best) return false;
    out->reported = true;
    out->total = *best->vramTotal;
    // Free is what the total leaves beside the used amount; without a used
    // figure nothing is known to be free.
    out->free = best->vramUsed && *best->vramUsed <= out->total ? out->total - *best->vramUsed : 0;
    return true;
}

bool ReadNvmlVideoMemory(const char* library, AdapterMemory* out, const NvmlAsk& ask) {
    if (!out) return false;
    NvmlSession nvml(library, ask);
    return Store(nvml.Memory(nvml.DisplayDevice()), out);
}

std::vector<AdapterMemory> ReadNvmlMemoryAt(const char* library, const std::vector<std::string>& pciAddresses,
                                            const NvmlAsk& ask) {
    std::vector<AdapterMemory> memory(pciAddresses.size());
    if (pciAddresses.empty()) return memory;
    NvmlSession nvml(library, ask);
    for (std::size_t i = 0; i < pciAddresses.size(); ++i)
        Store(nvml.Memory(nvml.DeviceAt(pciAddresses[i])), &memory[i]);
    return memory;
}

std::vector<NvmlCard> ReadNvmlCardsAt(const char* library, const std::vector<std::string>& pciAddresses,
                                      const NvmlAsk& ask) {
    std::vector<NvmlCard> cards(pciAddresses.size());
    if (pciAddresses.empty()) return cards;
    NvmlSession nvml(library, ask);
    for (std::size_t i = 0; i < pciAddresses.size(); ++i) {
        const NvmlSession::Device device = nvml.DeviceAt(pciAddresses[i]);
        Store(nvml.Memory(device), &cards[i].memory);
        cards[i].live = nvml.Live(device);
    }
    return cards;
}

bool NvidiaDriverPresent() { return access("/proc/driver/nvidia", F_OK) == 0; }

AdapterMemory ReadAdapterMemory(const std::string& drmRoot, const char* nvmlLibrary) {
    AdapterMemory memory;
    if (ReadDrmVideoMemory(drmRoot, &memory)) return memory;
    if (ReadNvmlVideoMemory(nvmlLibrary, &memory)) return memory;
    return AdapterMemory{};
}

}  // namespace hostcaps::platform
