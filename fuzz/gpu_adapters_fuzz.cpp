// The Linux adapter source: ReadLinuxAdapters over a tree made from the input
// (fuzz/tree.h), its pci.ids file among the cards, and the capability's
// records and JSON made from what it gives. Whatever the files hold, every
// GPU has a name, and no name the database gives spans a line.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/gpu/gpus.h"
#include "core/report/fields.h"
#include "core/report/report.h"
#include "platform/linux/drm/adapters_linux.h"
#include "tree.h"

using namespace hostcaps;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::FileTree tree;
    const std::string& root = tree.Build(std::string_view(reinterpret_cast<const char*>(data), size));
    platform::LinuxAdapterOptions options;
    options.drmRoot = root;
    options.pciIds = root + "/pci.ids";
    options.nvmlLibrary = nullptr;
    std::vector<platform::AdapterRecord> adapters = platform::ReadLinuxAdapters(options);
    for (const platform::AdapterRecord& a : adapters)
        if (a.name.find('\n') != std::string::npos || a.vendorName.find('\n') != std::string::npos) std::abort();
    const std::vector<gpu::Gpu> gpus = gpu::GpusFrom(std::move(adapters));
    for (const gpu::Gpu& g : gpus)
        if (g.name.empty()) std::abort();
    const std::string json = report::JsonText(report::FactOf(gpus));
    if (json.empty() || json.front() != '[' || json.back() != ']') std::abort();
    return 0;
}
