// The GPU capability over a fake adapter source: order, vendor and name
// rules, and the JSON form the native report writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/gpu/gpus.h"
#include "core/report/fields.h"
#include "core/report/report.h"
#include "platform/adapters.h"

namespace hostcaps::gpu {
namespace {

using platform::AdapterRecord;

// Keeps its own list and returns a copy at each call. The counter lets a test check that one
// listing asks the source only once.
class FakeAdapters final : public platform::AdapterSource {
public:
    explicit FakeAdapters(std::vector<AdapterRecord> adapters) : adapters_(std::move(adapters)) {}
    std::vector<AdapterRecord> ListAdapters() override {
        ++calls;
        return adapters_;
    }
    int calls = 0;

private:
    std::vector<AdapterRecord> adapters_;
};

// Leaves the vendor name and the memory and live figures unset. The test of the vendor rules fills
// in the vendor name itself.
AdapterRecord Adapter(std::string name, std::optional<std::uint32_t> vendor, std::optional<std::uint32_t> device,
                      std::string driver, bool boot = false) {
    AdapterRecord a;
    a.name = std::move(name);
    a.vendorId = vendor;
    a.deviceId = device;
    a.driver = std::move(driver);
    a.boot = boot;
    return a;
}

std::vector<std::string> Names(const std::vector<Gpu>& gpus) {
    std::vector<std::string> names;
    for (const Gpu& g : gpus) names.push_back(g.name);
    return names;
}

// Only the boot adapter moves. The others keep the order of the source, so a, b, c, d with c as
// boot adapter becomes c, a, b, d.
TEST(Gpus, TheBootAdapterFirstThenTheSourcesOrder) {
    FakeAdapters source({Adapter("a", 0x8086, 1, "i915"), Adapter("b", 0x1002, 2, "amdgpu"),
                         Adapter("c", 0x10de, 3, "nvidia", true), Adapter("d", 0x1002, 4, "amdgpu")});
    platform::ScopedAdapters use(source);
    const std::vector<Gpu> gpus = ListGpus();
    EXPECT_EQ(source.calls, 1);
    EXPECT_EQ(Names(gpus), (std::vector<std::string>{"c", "a", "b", "d"}));
    EXPECT_TRUE(gpus[0].boot);
    FakeAdapters none({});
    // Installed over the first source, which is still in scope, so from here on the listing sees
    // the empty one.
    platform::ScopedAdapters useNone(none);
    EXPECT_TRUE(ListGpus().empty());
}

// The result has at most one boot adapter. The first marked one, b, moves to the front, and c
// loses its mark besides keeping its place, so callers can rely on the mark being unique.
TEST(Gpus, OfTwoThatSayTheyAreTheBootAdapterTheFirstIs) {
    FakeAdapters source({Adapter("a", 0x8086, 1, "i915"), Adapter("b", 0x1002, 2, "amdgpu", true),
                         Adapter("c", 0x10de, 3, "nvidia", true)});
    platform::ScopedAdapters use(source);
    const std::vector<Gpu> gpus = ListGpus();
    EXPECT_EQ(Names(gpus), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_TRUE(gpus[0].boot);
    EXPECT_FALSE(gpus[1].boot);
    EXPECT_FALSE(gpus[2].boot);
}

// GpusFrom takes the records directly, so no source is installed. The name falls back in steps:
// the adapter's own name, the two ids as four hex digits each, the driver, and last the word
// unknown.
TEST(Gpus, VendorAndNameRules) {
    // The vendor is looked up by id first. Failing that, text in brackets at the end of the
    // source's name is used, so the SiS entry gives SiS, and otherwise the whole name. Empty
    // brackets hold nothing to use, so that name stays whole.
    const struct {
        const char* label;
        AdapterRecord adapter;
        const char* vendorName;  // the source's
        const char* name;
        const char* vendor;
    } cases[] = {
        {"a known vendor by id, whatever the source calls it", Adapter("Navi 21", 0x1002, 0x73bf, "amdgpu"),
         "Advanced Micro Devices, Inc. [AMD/ATI]", "Navi 21", "AMD"},
        {"NVIDIA", Adapter("GA102", 0x10de, 0x2204, "nvidia"), "NVIDIA Corporation", "GA102", "NVIDIA"},
        {"Intel", Adapter("DG2", 0x8086, 0x56a0, "i915"), "Intel Corporation", "DG2", "Intel"},
        {"an unknown vendor's bracketed short name", Adapter("", 0x1039, 0x6330, "sis"),
         "Silicon Integrated Systems [SiS]", "1039:6330", "SiS"},
        {"an unknown vendor's whole name", Adapter("", 0x1d17, 0x3a04, ""), "Zhaoxin", "1d17:3a04", "Zhaoxin"},
        {"no name anywhere: the ids in hex", Adapter("", 0xabcd, 0x0001, ""), "", "abcd:0001", ""},
        {"no ids: the driver's name", Adapter("", std::nullopt, std::nullopt, "vc4"), "", "vc4", ""},
        {"nothing at all", Adapter("", std::nullopt, std::nullopt, ""), "", "unknown", ""},
        {"a name without ids kept", Adapter("Microsoft Basic Display", std::nullopt, std::nullopt, ""), "",
         "Microsoft Basic Display", ""},
        {"empty brackets are not a name", Adapter("x", 0xabcd, 1, ""), "Odd []", "x", "Odd []"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        AdapterRecord adapter = c.adapter;
        adapter.vendorName = c.vendorName;
        const std::vector<Gpu> gpus = GpusFrom({adapter});
        ASSERT_EQ(gpus.size(), 1u);
        EXPECT_EQ(gpus[0].name, c.name);
        // No vendor name anywhere: unknown, not an empty name.
        EXPECT_EQ(gpus[0].vendor, *c.vendor ? std::optional<std::string>(c.vendor) : std::nullopt);
        // An empty driver string becomes an absent value, as with the vendor, so a reader of the
        // result has only one form of unknown to handle.
        EXPECT_EQ(gpus[0].driver, adapter.driver.empty() ? std::nullopt : std::optional<std::string>(adapter.driver));
    }
    EXPECT_STREQ(ShortVendorName(0x10de), "NVIDIA");
    // An id outside the table gives null, so a caller must test the result before using it as
    // text.
    EXPECT_EQ(ShortVendorName(0xffff), nullptr);
}

// Compares the whole text, so the order of the keys and the spacing are fixed too. Ids are written
// in decimal: 0x1002 is 4098 and 0x73bf is 29631.
TEST(Gpus, JsonAsThePackageWritesIt) {
    Gpu amd;
    amd.name = "Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]";
    amd.vendor = "AMD";
    amd.vendorId = 0x1002;
    amd.deviceId = 0x73bf;
    amd.driver = "amdgpu";
    amd.vramBytes = 64ull << 30;  // past 32 bits
    // Zero and false are known values and must appear as 0 and false, while a field without a
    // value is written as null.
    amd.sharedBytes = 0;
    amd.integrated = false;
    amd.boot = true;
    // The free memory is left unset and is written as null although total and use are both known:
    // writing the report does not derive it.
    amd.vramUsedBytes = 3ull << 30;
    amd.busy = 0.37;
    // A floating-point field keeps its decimal point in the text, so this whole number appears as
    // 1845.0.
    amd.clockMhz = 1845;
    Gpu unknown;
    unknown.name = "caf\xc3\xa9 \"\xff\"";
    // No adapters give an empty array, not null.
    EXPECT_EQ(report::JsonText(report::FactOf(std::vector<Gpu>{})), "[]");
    EXPECT_EQ(report::JsonText(report::FactOf(std::vector<Gpu>{amd, unknown})),
              "[{\"name\": \"Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]\", \"vendor\": \"AMD\", \"vendor_id\": 4098, "
              "\"device_id\": 29631, \"driver\": \"amdgpu\", \"integrated\": false, \"vram_bytes\": 68719476736, "
              "\"shared_bytes\": 0, \"boot\": true, \"vram_used_bytes\": 3221225472, \"vram_free_bytes\": null, "
              "\"busy\": 0.37, \"temperature_c\": null, \"clock_mhz\": 1845.0, \"max_clock_mhz\": null}, "
              "{\"name\": \"caf\\u00e9 \\\"\\\\xff\\\"\", \"vendor\": null, "
              "\"vendor_id\": null, \"device_id\": null, \"driver\": null, \"integrated\": null, \"vram_bytes\": "
              "null, \"shared_bytes\": null, \"boot\": false, \"vram_used_bytes\": null, \"vram_free_bytes\": null, "
              "\"busy\": null, \"temperature_c\": null, \"clock_mhz\": null, \"max_clock_mhz\": null}]");
}

}  // namespace
}  // namespace hostcaps::gpu
