// The PCI ID database reader: small databases of the tests' own (each form a
// broken file takes), and every device of the installed database against a
// plain line-by-line reading of it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "platform/linux/drm/pci_ids.h"
#include "platform/linux/fake_sysfs.h"
#include "platform/linux/fifo_trap.h"

namespace hostcaps::platform {
namespace {

using hostcaps::testing::FakeSysfs;

// Builds a database object for a single lookup and drops it, so two calls on one path show what a
// newly opened reader sees, not what an earlier object still holds.
PciNames Look(const std::string& path, std::uint32_t vendor, std::uint32_t device) {
    PciIdDatabase database(path);
    return database.Lookup(vendor, device);
}

// Each row gives a file's text, the ids asked for and the names expected. An empty expected name
// means not found, and the vendor can be found while the device is not.
TEST(PciIds, NamesFromEachFormOfFile) {
    const std::string longLine = "\t0001  " + std::string(70000, 'x') + "\n";
    const struct {
        const char* label;
        // A std::string, because the last row has a zero byte inside its text. Its length of 20 is
        // given outright, since converting a plain literal would stop at that byte.
        std::string text;
        // Wider than the 16 bits of a PCI id, so that rows can ask for 0x11002. Its low half is
        // 0x1002, and a reader that dropped the high bits would answer AMD.
        std::uint32_t vendor, device;
        std::string vendorName;
        std::string deviceName;
    } cases[] = {
        {"a device", "1002  AMD\n\t73bf  Navi 21\n\t\t1002 0e3a  Sub\n\t744c  Navi 31\n", 0x1002, 0x744c, "AMD",
         "Navi 31"},
        {"a subsystem line is not a device", "1002  AMD\n\t73bf  Navi 21\n\t\t0e3a 744c  Sub\n", 0x1002, 0x0e3a, "AMD",
         ""},
        {"upper-case hex", "10DE  NVIDIA\n\t2204  GA102\n", 0x10de, 0x2204, "NVIDIA", "GA102"},
        {"the device of another vendor", "1002  AMD\n\t1234  A\n10de  NVIDIA\n\t5678  B\n", 0x1002, 0x5678, "AMD", ""},
        {"the last vendor before the class section", "8086  Intel\n\t56a0  DG2\nC 03  Display\n\t00  VGA\n", 0x8086,
         0x56a0, "Intel", "DG2"},
        {"class lines are not vendors", "C 03  Display\n\t0300  VGA\n", 0x0c03, 0x0300, "", ""},
        {"comments and blank lines", "# 1002  no\n\n1002  AMD\n# \t73bf  no\n\t73bf  Navi 21\n", 0x1002, 0x73bf, "AMD",
         "Navi 21"},
        {"carriage returns and trailing spaces", "1002  AMD \r\n\t73bf  Navi 21\t\r\n", 0x1002, 0x73bf, "AMD",
         "Navi 21"},
        {"a vendor listed twice: the first", "1002  First\n\t0001  A\n1002  Second\n\t0001  B\n", 0x1002, 1, "First",
         "A"},
        {"unsorted vendors", "10de  NVIDIA\n\t2204  GA102\n1002  AMD\n\t73bf  Navi 21\n", 0x1002, 0x73bf, "AMD",
         "Navi 21"},
        {"the last line without its newline", "1002  AMD\n\t73bf  Navi 2", 0x1002, 0x73bf, "AMD", ""},
        {"cut inside the vendor line", "1002  Advanced Mi", 0x1002, 0x73bf, "", ""},
        {"one space is not the form", "1002 AMD\n\t73bf Navi 21\n", 0x1002, 0x73bf, "", ""},
        {"a line longer than a chunk is passed over", "1002  AMD\n" + longLine + "\t73bf  Navi 21\n", 0x1002, 0x73bf,
         "AMD", "Navi 21"},
        {"ids past 16 bits", "1002  AMD\n\t73bf  Navi 21\n", 0x11002, 0x73bf, "", ""},
        {"a device id past 16 bits", "1002  AMD\n\t73bf  Navi 21\n", 0x1002, 0x173bf, "AMD", ""},
        {"an empty file", "", 0x1002, 0x73bf, "", ""},
        {"bytes of every kind", std::string("1002  A\xff\0B\n\t73bf  \x01\n", 20), 0x1002, 0x73bf,
         std::string("A\xff\0B", 4), "\x01"},
    };
    FakeSysfs dir;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh file each time: a new inode, so the index is made again.
        const std::string path = dir.WriteFile("ids" + std::to_string(n++), c.text);
        const PciNames names = Look(path, c.vendor, c.device);
        // EXPECT, not ASSERT, so one failing row does not hide the rows after it.
        EXPECT_EQ(names.vendor, c.vendorName);
        EXPECT_EQ(names.device, c.deviceName);
    }
}

TEST(PciIds, TheIndexHoldsAtMostOneEntryAnId) {
    // 65536 vendor lines of one id fill the index; what follows is left out.
    std::string text;
    for (int i = 0; i < 65536; ++i) text += "0000  Zero\n";
    // The same limit one level down: the device lines of a single vendor use up the entries, and
    // 56a0 comes after them.
    std::string devices = "8086  Intel\n";
    for (int i = 0; i < 65536; ++i) devices += "\t0000  Zero\n";
    FakeSysfs dir;
    const std::string many = dir.WriteFile("many.ids", text + "1002  AMD\n\t73bf  Navi 21\n");
    // The entries made before the limit still answer: a full index loses the later lines, not the
    // whole file.
    EXPECT_EQ(Look(many, 0x0000, 0x0000).vendor, "Zero");
    EXPECT_EQ(Look(many, 0x1002, 0x73bf).vendor, "");
    const std::string deep = dir.WriteFile("deep.ids", devices + "\t56a0  DG2\n");
    EXPECT_EQ(Look(deep, 0x8086, 0x0000).device, "Zero");
    EXPECT_EQ(Look(deep, 0x8086, 0x56a0).device, "");
}

TEST(PciIds, AFileThatChangesIsReadAgain) {
    FakeSysfs dir;
    const std::string path = dir.WriteFile("pci.ids", "1002  AMD\n\t73bf  Navi 21\n");
    EXPECT_EQ(Look(path, 0x1002, 0x73bf).device, "Navi 21");
    // The same file rewritten in place, with another size.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "1002  AMD\n\t73bf  Navi 21 [Radeon RX 6800]\n";
    EXPECT_EQ(Look(path, 0x1002, 0x73bf).device, "Navi 21 [Radeon RX 6800]");
    // Cut short: the line is gone.
    truncate(path.c_str(), 12);
    // The first 12 bytes are the 10 of the AMD line with its newline, then a tab and "7". The
    // vendor line is whole and keeps its name, while the device line is only a fragment.
    EXPECT_EQ(Look(path, 0x1002, 0x73bf).device, "");
    EXPECT_EQ(Look(path, 0x1002, 0x73bf).vendor, "AMD");
}

TEST(PciIds, WhatIsNotARegularFileGivesNoNamesAndDoesNotBlock) {
    FakeSysfs dir;
    const std::string fifo = dir.root() + "/fifo.ids";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a fifo for reading normally waits for a writer, and /dev/zero has no end to read up
    // to. The directory and the missing path complete the set.
    for (const std::string& path : {fifo, dir.root(), std::string("/dev/zero"), dir.root() + "/missing"}) {
        SCOPED_TRACE(path);
        // Both start as the opposite of what is expected, so the checks below cannot pass unless
        // the lambda has assigned them.
        bool usable = true;
        PciNames names{"x", "y"};
        EXPECT_TRUE(hostcaps::testing::FinishesWithoutAWriter(
            [&] {
                PciIdDatabase database(path);
                usable = database.usable();
                names = database.Lookup(0x1002, 0x73bf);
            },
            {fifo}));
        EXPECT_FALSE(usable);
        EXPECT_EQ(names.vendor, "");
        EXPECT_EQ(names.device, "");
    }
}

// Every vendor and device line of the installed database, read the plain
// way: the first name of each id.
std::map<std::pair<int, int>, std::string> PlainReading(const std::string& path) {
    // Keyed by vendor and device, with device -1 holding the vendor's own name. emplace leaves an
    // existing key alone, which is what keeps the first name of a repeated id.
    std::map<std::pair<int, int>, std::string> names;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    // Stays -1 until a vendor line is met, so a device line before that is ignored.
    int vendor = -1;
    // Gives the id at a position, or -1 unless four hex digits and two spaces stand there: "\t73bf
    // Navi 21" at 1 gives 0x73bf. The size test comes first because compare throws when its start
    // is past the end.
    const auto hex4 = [](const std::string& text, std::size_t at) {
        if (text.size() < at + 6 || text.compare(at + 4, 2, "  ") != 0) return -1;
        // Checked digit by digit because stoi alone would accept a sign, leading spaces or an "0x"
        // prefix.
        for (std::size_t i = at; i < at + 4; ++i)
            if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return -1;
        return std::stoi(text.substr(at, 4), nullptr, 16);
    };
    while (std::getline(in, line)) {
        if (line.rfind("C ", 0) == 0) break;
        if (!line.empty() && line[0] != '\t' && hex4(line, 0) >= 0) {
            vendor = hex4(line, 0);
            names.emplace(std::make_pair(vendor, -1), line.substr(6));
        } else if (vendor >= 0 && line.size() > 1 && line[0] == '\t' && line[1] != '\t' && hex4(line, 1) >= 0) {
            // The name starts at 7: one tab, four digits and two spaces.
            names.emplace(std::make_pair(vendor, hex4(line, 1)), line.substr(7));
        }
    }
    return names;
}

TEST(PciIds, EveryDeviceOfTheInstalledDatabase) {
    if (access(kPciIdsPath, R_OK) != 0) GTEST_SKIP() << kPciIdsPath << " is not installed (package pci.ids)";
    const auto reference = PlainReading(kPciIdsPath);
    // An almost empty reading would let the loop below pass with little compared.
    ASSERT_GT(reference.size(), 10000u);
    PciIdDatabase database;
    std::size_t devices = 0;
    for (const auto& [ids, name] : reference) {
        // Vendor entries are not looked up by themselves; their names are compared along with each
        // of their devices.
        if (ids.second < 0) continue;
        const PciNames names = database.Lookup(ids.first, ids.second);
        ASSERT_EQ(names.device, name) << std::hex << ids.first << ":" << ids.second;
        // at() finds its key, since PlainReading stores a device only after its vendor.
        ASSERT_EQ(names.vendor, reference.at({ids.first, -1}));
        ++devices;
    }
    // Counts devices alone, where the size checked earlier includes the vendors.
    EXPECT_GT(devices, 10000u);
    EXPECT_EQ(database.Lookup(0x1002, 0x73bf).device.rfind("Navi 21", 0), 0u);
}

}  // namespace
}  // namespace hostcaps::platform
