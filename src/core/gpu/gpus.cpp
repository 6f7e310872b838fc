#include "core/gpu/gpus.h"

#include <algorithm>
#include <cstdio>

#include "core/gpu/live_fields.h"

namespace hostcaps::gpu {

namespace {

// The vendors of display adapters by PCI vendor id, with the short names
// their products go by.
struct VendorName {
    std::uint32_t id;
    const char* name;
};
constexpr VendorName kVendors[] = {
    {0x1002, "AMD"},     {0x1022, "AMD"},          {0x10DE, "NVIDIA"},    {0x12D2, "NVIDIA"},     {0x8086, "Intel"},
    {0x1A03, "ASPEED"},  {0x102B, "Matrox"},       {0x5333, "S3"},        {0x1039, "SiS"},        {0x1106, "VIA"},
    {0x18CA, "XGI"},     {0x1013, "Cirrus Logic"}, {0x15AD, "VMware"},    {0x80EE, "VirtualBox"}, {0x1AF4, "Red Hat"},
    {0x1B36, "Red Hat"}, {0x1234, "QEMU"},         {0x1414, "Microsoft"}, {0x5143, "Qualcomm"},   {0x13B5, "Arm"},
};

// A vendor name the table does not know, shortened to the name in brackets
// the database gives many ("Silicon Integrated Systems [SiS]": "SiS").
std::string Shortened(std::string name) {
    const std::size_t open = name.rfind('[');
    if (name.size() > 2 && name.back() == ']' && open != std::string::npos && open + 2 < name.size())
        return name.substr(open + 1, name.size() - open - 2);
    return name;
}

std::string HexIds(std::uint32_t vendor, std::uint32_t device) {
    char text[24];
    std::snprintf(text, sizeof text, "%04x:%04x", static_cast<unsigned>(vendor), static_cast<unsigned>(device));
    return text;
}

}  // namespace

const char* ShortVendorName(std::uint32_t vendorId) {
    for (const VendorName& v : kVendors)
        if (v.id == vendorId) return v.name;
    return nullptr;
}

std::vector<Gpu> GpusFrom(std::vector<platform::AdapterRecord> adapters) {
    std::vector<Gpu> gpus;
    gpus.reserve(adapters.size());
    bool bootSeen = false;  // one boot adapter: the first that says so
    for (platform::AdapterRecord& a : adapters) {
        Gpu g;
        g.name = std::move(a.name);
        if (g.name.empty() && a.vendorId && a.deviceId) g.name = HexIds(*a.vendorId, *a.deviceId);
        if (g.name.empty()) g.name = a.driver;  // the driver's own name for a device without PCI ids
        if (g.name.empty()) g.name = "unknown";
        const char* shortName = a.vendorId ? ShortVendorName(*a.vendorId) : nullptr;
        if (shortName)
            g.vendor = shortName;
        else if (!a.vendorName.empty())
            g.vendor = Shortened(std::move(a.vendorName));
        g.vendorId = a.vendorId;
        g.deviceId = a.deviceId;
        if (!a.driver.empty()) g.driver = std::move(a.driver);
        g.integrated = a.integrated;
        g.vramBytes = a.vramBytes;
        g.sharedBytes = a.sharedBytes;
        g.boot = a.boot && !bootSeen;
        const GpuLive live = LiveFrom(a);
        g.vramUsedBytes = live.vram_used_bytes;
        g.vramFreeBytes = live.vram_free_bytes;
        g.busy = live.busy;
        g.temperatureC = live.temperature_c;
        g.clockMhz = live.clock_mhz;
        g.maxClockMhz = live.max_clock_mhz;
        bootSeen = bootSeen || g.boot;
        gpus.push_back(std::move(g));
    }
    std::stable_partition(gpus.begin(), gpus.end(), [](const Gpu& g) { return g.boot; });
    return gpus;
}

std::vector<Gpu> ListGpus() { return GpusFrom(platform::Adapters().ListAdapters()); }

}  // namespace hostcaps::gpu
