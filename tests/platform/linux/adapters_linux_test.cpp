// The Linux adapter source over fake sysfs trees: cards, connectors, missing
// and garbage files, memory figures past 32 bits, ids the database does not
// have, a truncated or absent database, NVML for NVIDIA's cards, FIFOs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/linux/drm/adapters_linux.h"
#include "platform/linux/fake_nvml.h"
#include "platform/linux/fake_sysfs.h"
#include "platform/linux/fifo_trap.h"
#include "platform/loader.h"

namespace hostcaps::platform {
namespace {

using hostcaps::testing::FakeCard;
using hostcaps::testing::FakeNvml;
using hostcaps::testing::FakeSysfs;

// The unsigned 64-bit one keeps products exact past 32 bits: 64 * kGiB is 2 to the 36th, which a
// 32-bit shift or product would lose.
constexpr std::uint64_t kGiB = 1ull << 30;

// Vendors start at the margin, devices follow after one tab and a subsystem after two. The tests
// depend on what is left out as much as on what is here: device ffff under 1002 and vendor 1d17
// must stay absent, and "QXL" must occur once, because the truncation test cuts the text there.
// The subsystem line under 73bf is a trap, since the device's own name is the one expected.
constexpr const char kDatabase[] =
    "# a small PCI ID database in the format of pci.ids\n"
    "#\tvendor  vendor_name\n"
    "\n"
    "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
    "\t73bf  Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]\n"
    "\t\t1002 0e3a  Radeon RX 6900 XT\n"
    "\t744c  Navi 31 [Radeon RX 7900 XT/7900 XTX]\n"
    "10de  NVIDIA Corporation\n"
    "\t2204  GA102 [GeForce RTX 3090]\n"
    "1b36  Red Hat, Inc.\n"
    "\t0100  QXL paravirtual graphic card\n"
    "8086  Intel Corporation\n"
    "\t3e92  CoffeeLake-S GT2 [UHD Graphics 630]\n"
    "\t56a0  DG2 [Arc A770]\n"
    "C 03  Display controller\n"
    "\t00  VGA compatible controller\n";

// A count in the form the amdgpu memory files use: decimal digits and a line end, so the reader
// has to accept the newline.
std::string Count(std::uint64_t n) { return std::to_string(n) + "\n"; }

// The braces fill FakeCard in order: the entry's name under drm, the PCI address, the driver, then
// attribute files with their contents. Total, used and shared memory have different sizes (16, 1
// and 8 GiB), so a reader that mixed up two of the files would give a wrong figure.
FakeCard Amd(const std::string& entry, const std::string& address) {
    return {entry,
            address,
            "amdgpu",
            {{"vendor", "0x1002\n"},
             {"device", "0x73bf\n"},
             {"class", "0x030000\n"},
             {"boot_vga", "0\n"},
             {"mem_info_vram_total", Count(16 * kGiB)},
             {"mem_info_vram_used", Count(kGiB)},
             {"mem_info_gtt_total", Count(8 * kGiB)}}};
}

// Has neither a boot_vga nor a memory file, so tests on this card also cover what a missing
// attribute gives: boot is false and the memory figures are unknown. The device id is a parameter
// because the integrated test needs two different chips.
FakeCard Intel(const std::string& entry, const std::string& address, const char* device) {
    return {entry,
            address,
            "i915",
            {{"vendor", "0x8086\n"}, {"device", std::string(device) + "\n"}, {"class", "0x030000\n"}}};
}

// The one helper that sets boot_vga to 1. It has no memory file, so a memory figure for this card
// can come only from the management library.
FakeCard Nvidia(const std::string& entry, const std::string& address) {
    return {entry,
            address,
            "nvidia",
            {{"vendor", "0x10de\n"}, {"device", "0x2204\n"}, {"class", "0x030000\n"}, {"boot_vga", "1\n"}}};
}

// Each test names its own database, so the names never depend on the machine's installed one. With
// nvml left null no management library is asked; the NVIDIA test passes the fake one.
std::vector<AdapterRecord> Read(const FakeSysfs& tree, const std::string& database, const char* nvml = nullptr) {
    LinuxAdapterOptions options;
    options.drmRoot = tree.drm();
    options.pciIds = database;
    options.nvmlLibrary = nvml;
    return ReadLinuxAdapters(options);
}

TEST(LinuxAdapters, OneRecordPerCardByNumberWithTheDatabasesNames) {
    FakeSysfs tree;
    tree.Add(Intel("card0", "0000:00:02.0", "0x3e92"));
    tree.Add(Amd("card1", "0000:03:00.0"));
    tree.Add(Nvidia("card10", "0000:0a:00.0"));
    // The connector carries a memory file of its own, so taking it for a card would show as a
    // fourth record and not pass unnoticed.
    tree.Add({"card1-DP-1", "", "", {{"mem_info_vram_total", Count(kGiB)}}});  // a connector, not a card
    tree.Add({"renderD128", "0000:03:00.0", "amdgpu", {}});                    // a render node
    const std::string database = tree.WriteFile("pci.ids", kDatabase);
    const std::vector<AdapterRecord> adapters = Read(tree, database);
    // Five entries went in and three records must come out. The assertion stops the test here,
    // because the references below index the vector.
    ASSERT_EQ(adapters.size(), 3u);

    const AdapterRecord& intel = adapters[0];
    EXPECT_EQ(intel.name, "CoffeeLake-S GT2 [UHD Graphics 630]");
    EXPECT_EQ(intel.vendorName, "Intel Corporation");
    EXPECT_EQ(intel.vendorId, 0x8086u);
    EXPECT_EQ(intel.deviceId, 0x3e92u);
    EXPECT_EQ(intel.driver, "i915");
    // Comparing the optional with true fails for an unknown value as well as for false, so this
    // asks for a definite answer.
    EXPECT_EQ(intel.integrated, true);
    EXPECT_EQ(intel.vramBytes, std::nullopt);  // i915 has no memory file
    EXPECT_EQ(intel.sharedBytes, std::nullopt);
    EXPECT_FALSE(intel.boot);

    const AdapterRecord& amd = adapters[1];
    EXPECT_EQ(amd.name, "Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]");
    EXPECT_EQ(amd.vendorName, "Advanced Micro Devices, Inc. [AMD/ATI]");
    EXPECT_EQ(amd.driver, "amdgpu");
    EXPECT_EQ(amd.integrated, std::nullopt);
    EXPECT_EQ(amd.vramBytes, 16 * kGiB);
    EXPECT_EQ(amd.sharedBytes, 8 * kGiB);
    EXPECT_FALSE(amd.boot);

    const AdapterRecord& nvidia = adapters[2];  // card10 after card1: numbers, not names
    EXPECT_EQ(nvidia.name, "GA102 [GeForce RTX 3090]");
    EXPECT_EQ(nvidia.driver, "nvidia");
    EXPECT_EQ(nvidia.vramBytes, std::nullopt);  // no management library asked
    EXPECT_TRUE(nvidia.boot);
}

// Each row is one card in a tree of its own. The xe row shows the sum over tiles: 0x400000000 is
// 16 GiB, written in hex, and the second tile adds 4 GiB in decimal, giving 20 GiB. The same hex
// text in amdgpu's file must be refused, so the accepted form depends on the driver. The largest
// count, 2 to the 64th less 1, must come through whole, while a longer number is unknown and not
// clamped to it.
TEST(LinuxAdapters, MemoryFiguresAsTheDriversWriteThem) {
    const struct {
        const char* label;
        FakeCard card;
        std::optional<std::uint64_t> vram, shared;
    } cases[] = {
        {"64 GiB, past 32 bits",
         {"card0", "0000:03:00.0", "amdgpu", {{"mem_info_vram_total", Count(64 * kGiB)}}},
         64 * kGiB,
         std::nullopt},
        {"the largest count",
         {"card0", "", "amdgpu", {{"mem_info_vram_total", "18446744073709551615\n"}}},
         UINT64_MAX,
         std::nullopt},
        {"garbage numbers are unknown",
         {"card0",
          "",
          "amdgpu",
          {{"mem_info_vram_total", "12abc\n"}, {"mem_info_gtt_total", "-5\n"}, {"vendor", "1002\n"}}},
         std::nullopt,
         std::nullopt},
        {"past 64 bits, empty",
         {"card0", "", "amdgpu", {{"mem_info_vram_total", "99999999999999999999999\n"}, {"mem_info_gtt_total", ""}}},
         std::nullopt,
         std::nullopt},
        {"hex is not amdgpu's form",
         {"card0", "", "amdgpu", {{"mem_info_vram_total", "0x400000000\n"}}},
         std::nullopt,
         std::nullopt},
        {"xe: the tiles' memory together, in either form",
         {"card0",
          "0000:03:00.0",
          "xe",
          {{"tile0/physical_vram_size_bytes", "0x400000000\n"}, {"tile1/physical_vram_size_bytes", Count(4 * kGiB)}}},
         20 * kGiB,
         std::nullopt},
        {"a tile file of another driver is not read",
         {"card0", "0000:03:00.0", "i915", {{"tile0/physical_vram_size_bytes", Count(kGiB)}}},
         std::nullopt,
         std::nullopt},
        {"missing files: nothing known", {"card0", "", "", {}}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new tree for each row: the rows all call their card card0, and files left from an
        // earlier row would otherwise be read with it.
        FakeSysfs tree;
        tree.Add(c.card);
        const std::vector<AdapterRecord> adapters = Read(tree, "/nonexistent/pci.ids");
        // Even the row without a driver or files must yield a record; unknown figures do not drop
        // the card.
        ASSERT_EQ(adapters.size(), 1u);
        // The optionals are compared whole, so a figure of 0 for an unreadable file would fail
        // where nullopt is expected.
        EXPECT_EQ(adapters[0].vramBytes, c.vram);
        EXPECT_EQ(adapters[0].sharedBytes, c.shared);
    }
}

// One tree is read against four databases. The ids and drivers come from the tree, so only the
// names may change between the rows, and a bad database must never cost a card.
TEST(LinuxAdapters, IdsTheDatabaseDoesNotHaveAndNoDatabase) {
    FakeSysfs tree;
    tree.Add({"card0", "", "amdgpu", {{"vendor", "0x1002\n"}, {"device", "0xffff\n"}}});  // unknown device
    tree.Add({"card1", "", "", {{"vendor", "0x1d17\n"}, {"device", "0x3a04\n"}}});        // unknown vendor
    tree.Add({"card2", "", "vc4", {}});                                                   // no PCI ids
    tree.Add({"card3", "", "", {{"vendor", "0x1b36\n"}, {"device", "0x0100\n"}}});
    const std::string full = tree.WriteFile("pci.ids", kDatabase);
    // Cut in the middle of the QXL line: the lines before it still count.
    const std::string text = kDatabase;
    // The 3 is the length of "QXL", so the text ends right after it, in the middle of a device
    // name and without a newline. The vendor line above is complete, so card3 keeps "Red Hat,
    // Inc." but gets no device name instead of the partial "QXL".
    const std::string cut = tree.WriteFile("cut.ids", text.substr(0, text.find("QXL") + 3));
    const struct {
        const char* label;
        std::string database;
        // Indexed by card number, so each row needs four pairs. An empty string means no name was
        // found.
        std::vector<std::pair<std::string, std::string>> names;  // vendor, device of each card
    } cases[] = {
        {"the whole database",
         full,
         {{"Advanced Micro Devices, Inc. [AMD/ATI]", ""},
          {"", ""},
          {"", ""},
          {"Red Hat, Inc.", "QXL paravirtual graphic card"}}},
        {"truncated", cut, {{"Advanced Micro Devices, Inc. [AMD/ATI]", ""}, {"", ""}, {"", ""}, {"Red Hat, Inc.", ""}}},
        {"absent", tree.root() + "/missing.ids", {{"", ""}, {"", ""}, {"", ""}, {"", ""}}},
        {"a folder", tree.root(), {{"", ""}, {"", ""}, {"", ""}, {"", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<AdapterRecord> adapters = Read(tree, c.database);
        ASSERT_EQ(adapters.size(), 4u);
        for (std::size_t i = 0; i < adapters.size(); ++i) {
            EXPECT_EQ(adapters[i].vendorName, c.names[i].first) << i;
            EXPECT_EQ(adapters[i].name, c.names[i].second) << i;
        }
        // card2 has no vendor file. Its id is unknown and its driver still known whichever
        // database is used.
        EXPECT_EQ(adapters[2].vendorId, std::nullopt);
        EXPECT_EQ(adapters[2].driver, "vc4");
    }
}

TEST(LinuxAdapters, IdsBeyondSixteenBitsAndTheDriverWithoutALink) {
    FakeSysfs tree;
    // Cut to 16 bits, 0x1ffff would become 0xffff. The id must be dropped instead, while the valid
    // vendor beside it is kept.
    tree.Add({"card0", "", "amdgpu", {{"vendor", "0x1002\n"}, {"device", "0x1ffff\n"}}});
    tree.Add({"card1", "", "", {{"vendor", "0x10002\n"}, {"device", "0x73bf\n"}}});
    // The driver argument is empty here, so the name has to come from the DRIVER= line, which
    // stands between two other lines to show that the whole text is searched.
    tree.Add({"card2", "", "", {{"uevent", "OF_NAME=gpu\nDRIVER=vkms\nMODALIAS=platform:vkms\n"}}});
    tree.Add({"card3", "", "", {{"uevent", "DRIVER=../x\n"}}});  // not a driver's name
    tree.Add({"card4", "", "", {}});
    // This must follow the Add of card4, which makes the device folder the link goes into. The
    // target ends in a slash, so taking what follows the last slash would give an empty name;
    // "vc4" is expected.
    ASSERT_EQ(symlink("../../drivers/vc4/", (tree.drm() + "/card4/device/driver").c_str()), 0);
    const std::string database = tree.WriteFile("pci.ids", kDatabase);
    const std::vector<AdapterRecord> adapters = Read(tree, database);
    ASSERT_EQ(adapters.size(), 5u);
    EXPECT_EQ(adapters[4].driver, "vc4");
    EXPECT_EQ(adapters[0].vendorId, 0x1002u);
    EXPECT_EQ(adapters[0].deviceId, std::nullopt);
    EXPECT_EQ(adapters[0].name, "");  // not the device 0xffff of a cut id
    EXPECT_EQ(adapters[1].vendorId, std::nullopt);
    EXPECT_EQ(adapters[1].vendorName, "");
    EXPECT_EQ(adapters[2].driver, "vkms");
    EXPECT_EQ(adapters[3].driver, "");
}

// card1 and card2 have the same device id and differ only in the address, so the answer false for
// one and unknown for the other shows that the address decides. card3 sits at 00:02.0 like card0,
// but with another vendor, and must stay unknown.
TEST(LinuxAdapters, IntegratedIsKnownForIntelsAdaptersOnly) {
    FakeSysfs tree;
    tree.Add(Intel("card0", "0000:00:02.0", "0x3e92"));
    tree.Add(Intel("card1", "0000:03:00.0", "0x56a0"));  // a discrete Arc
    tree.Add(Intel("card2", "", "0x56a0"));              // no address: unknown
    tree.Add(Amd("card3", "0001:00:02.0"));              // the address alone says nothing
    const std::vector<AdapterRecord> adapters = Read(tree, "/nonexistent/pci.ids");
    ASSERT_EQ(adapters.size(), 4u);
    EXPECT_EQ(adapters[0].integrated, true);
    EXPECT_EQ(adapters[1].integrated, false);
    EXPECT_EQ(adapters[2].integrated, std::nullopt);
    EXPECT_EQ(adapters[3].integrated, std::nullopt);
}

TEST(LinuxAdapters, NvidiasMemoryFromTheManagementLibraryByAddress) {
    FakeNvml nvml;
    ASSERT_TRUE(nvml.loaded());
    // Each pair is total and free memory: used is the difference, 24 - 20 = 4 GiB for the first
    // device and 80 - 70 = 10 GiB for the second.
    nvml.Configure(0, {{24 * kGiB, 20 * kGiB}, {80 * kGiB, 70 * kGiB}}, -1);
    // The bus ids are in the opposite order to the cards, so matching by index would swap the two
    // figures. Library device 1 is card0 and device 0 is card1.
    nvml.SetBusIds({"0000:0b:00.0", "0000:0a:00.0"});
    // Live values are set for library device 1 only, so they must appear on card0, and card1's
    // clock must stay unknown.
    nvml.SetLive(1, 97, 71, 1410, 1980);
    FakeSysfs tree;
    tree.Add(Nvidia("card0", "0000:0a:00.0"));
    tree.Add(Nvidia("card1", "0000:0b:00.0"));
    tree.Add(Nvidia("card2", "0000:0c:00.0"));  // not one of the library's
    tree.Add(Amd("card3", "0000:03:00.0"));
    // Counted after the fake was loaded for the test's own use, so that the comparison at the end
    // sees only what the reading opened and did not close.
    const std::size_t openBefore = OpenLibraryCount();
    const std::vector<AdapterRecord> adapters = Read(tree, "/nonexistent/pci.ids", HOSTCAPS_FAKE_NVML);
    ASSERT_EQ(adapters.size(), 4u);
    EXPECT_EQ(adapters[0].vramBytes, 80 * kGiB);
    EXPECT_EQ(adapters[1].vramBytes, 24 * kGiB);
    EXPECT_EQ(adapters[2].vramBytes, std::nullopt);
    // AMD's figure still comes from its own sysfs file while the library is in use.
    EXPECT_EQ(adapters[3].vramBytes, 16 * kGiB);
    // What each one is doing, from the same session.
    EXPECT_EQ(adapters[0].vramUsedBytes, 10 * kGiB);
    EXPECT_EQ(adapters[0].busyPercent, 97);
    EXPECT_EQ(adapters[0].temperatureC, 71);
    EXPECT_EQ(adapters[0].clockMhz, 1410);
    EXPECT_EQ(adapters[0].maxClockMhz, 1980);
    EXPECT_EQ(adapters[1].vramUsedBytes, 4 * kGiB);
    EXPECT_EQ(adapters[1].clockMhz, std::nullopt);
    EXPECT_EQ(adapters[2].vramUsedBytes, std::nullopt);
    EXPECT_EQ(adapters[2].busyPercent, std::nullopt);
    EXPECT_EQ(nvml.initCalls(), 1);  // one session for all cards
    EXPECT_EQ(nvml.shutdownCalls(), 1);
    EXPECT_EQ(OpenLibraryCount(), openBefore);

    // Without an NVIDIA card the library is not loaded at all.
    FakeSysfs amdOnly;
    amdOnly.Add(Amd("card0", "0000:03:00.0"));
    // The earlier part saw one initialization, so the 0 expected below relies on Configure
    // starting the count again.
    nvml.Configure(0, {{kGiB, kGiB}}, -1);
    EXPECT_EQ(Read(amdOnly, "/nonexistent/pci.ids", HOSTCAPS_FAKE_NVML).size(), 1u);
    EXPECT_EQ(nvml.initCalls(), 0);
}

// Opening a FIFO for reading normally waits until a writer opens it, so a plain open of one of
// these attributes would hang the reading.
TEST(LinuxAdapters, FifosForEveryAttributeAreUnknownAndDoNotBlock) {
    FakeSysfs tree;
    // The xe driver is chosen so that the tile file is among those the source has a reason to
    // read.
    FakeCard card{"card0", "0000:03:00.0", "xe", {}};
    std::vector<std::string> fifos;
    for (const char* name : {"vendor", "device", "class", "boot_vga", "mem_info_vram_total", "mem_info_vram_used",
                             "mem_info_gtt_total", "tile0/physical_vram_size_bytes"}) {
        card.files[name] = "fifo";
        // The same path the tree gives the card's device folder. The address here must match the
        // one in card, or the helper would watch files that do not exist.
        fifos.push_back(tree.root() + "/devices/0000:03:00.0/" + name);
    }
    tree.Add(card);
    const std::string database = tree.WriteFile("fifo.ids", "");
    std::vector<AdapterRecord> adapters;
    // The result is stored outside the lambda so that the records can be checked after the timed
    // reading.
    EXPECT_TRUE(hostcaps::testing::FinishesWithoutAWriter([&] { adapters = Read(tree, database); }, fifos));
    ASSERT_EQ(adapters.size(), 1u);
    EXPECT_EQ(adapters[0].vendorId, std::nullopt);
    EXPECT_EQ(adapters[0].deviceId, std::nullopt);
    EXPECT_EQ(adapters[0].vramBytes, std::nullopt);
    EXPECT_EQ(adapters[0].sharedBytes, std::nullopt);
    EXPECT_FALSE(adapters[0].boot);
    // The driver was given to the tree by name and not as one of the FIFOs, so it stays known and
    // the card keeps its record.
    EXPECT_EQ(adapters[0].driver, "xe");
}

// A system without the drm folder is an ordinary case: the answer is an empty list, with no
// exception.
TEST(LinuxAdapters, NoFolderNoAdapters) {
    LinuxAdapterOptions options;
    options.drmRoot = "/nonexistent/hostcaps/drm";
    EXPECT_TRUE(ReadLinuxAdapters(options).empty());
}

}  // namespace
}  // namespace hostcaps::platform
