// The adapters' live fields over fake DRM trees: amdgpu with memory in use,
// busy percent, hwmon and clock level tables; xe with two tiles; i915 with
// its GT frequencies; garbage, FIFOs and missing files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "platform/linux/drm/adapters_linux.h"
#include "platform/linux/drm/gpu_live.h"
#include "platform/linux/fake_sysfs.h"
#include "platform/linux/fifo_trap.h"

namespace hostcaps {
namespace {

using platform::AdapterRecord;
using testing::FakeCard;
using testing::FakeSysfs;

// Names an ID database that does not exist and no NVML library, so that the records depend on the
// fake tree and not on the machine running the test.
std::vector<AdapterRecord> Read(const FakeSysfs& tree) {
    platform::LinuxAdapterOptions options;
    options.drmRoot = tree.drm();
    options.pciIds = "/nonexistent/pci.ids";
    options.nvmlLibrary = nullptr;
    return platform::ReadLinuxAdapters(options);
}

TEST(GpuLive, AmdgpuXeAndI915) {
    FakeSysfs tree;
    // The current clock is the row marked with an asterisk, the maximum the highest row.
    // Temperatures are in thousandths of a degree, so 45000 reads as 45.0; the second channel is
    // there to show that it is not the one taken.
    tree.Add({"card0",
              "0000:03:00.0",
              "amdgpu",
              {{"vendor", "0x1002\n"},
               {"device", "0x73bf\n"},
               {"mem_info_vram_total", "17163091968\n"},
               {"mem_info_vram_used", "1234567168\n"},
               {"gpu_busy_percent", "37\n"},
               {"pp_dpm_sclk", "0: 500Mhz \n1: 1845Mhz *\n2: 2575Mhz \n"},
               {"hwmon/hwmon3/name", "amdgpu\n"},
               {"hwmon/hwmon3/temp1_input", "45000\n"},
               {"hwmon/hwmon3/temp1_label", "edge\n"},
               {"hwmon/hwmon3/temp2_input", "52000\n"}}});
    // Memory is summed over the tiles, 1073741824 + 536870912 = 1610612736 bytes in use, but
    // clocks are not: tile1's 100 MHz must not change the 2400 of tile0. The only temperature is
    // on channel 2, so a reader that looks at temp1 alone would miss it.
    tree.Add({"card1",
              "0000:04:00.0",
              "xe",
              {{"vendor", "0x8086\n"},
               {"device", "0xe20b\n"},
               {"tile0/physical_vram_size_bytes", "0x300000000\n"},
               {"tile0/vram_used", "1073741824\n"},
               {"tile0/gt0/freq0/cur_freq", "2400\n"},
               {"tile0/gt0/freq0/max_freq", "2850\n"},
               {"tile1/physical_vram_size_bytes", "0x300000000\n"},
               {"tile1/vram_used", "536870912\n"},
               {"tile1/gt0/freq0/cur_freq", "100\n"},
               {"hwmon/hwmon5/temp2_input", "60000\n"}}});
    tree.Add({"card2", "0000:00:02.0", "i915", {{"vendor", "0x8086\n"}, {"device", "0x4680\n"}}});
    // These two sit beside the device link, not below it, so FakeCard::files cannot make them. Add
    // has to come first, because ofstream creates no folders.
    std::ofstream(tree.drm() + "/card2/gt_cur_freq_mhz") << "350\n";
    std::ofstream(tree.drm() + "/card2/gt_max_freq_mhz") << "1450\n";
    const std::vector<AdapterRecord> a = Read(tree);
    // Fatal, since the lines below index the vector. The records are expected in the order of the
    // card entries; by PCI address card2 would come first.
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0].vramUsedBytes, 1234567168u);
    EXPECT_EQ(a[0].busyPercent, 37);
    EXPECT_EQ(a[0].clockMhz, 1845);
    EXPECT_EQ(a[0].maxClockMhz, 2575);
    EXPECT_EQ(a[0].temperatureC, 45.0);  // edge, the first channel
    EXPECT_EQ(a[1].vramBytes, 2 * 0x300000000ull);
    EXPECT_EQ(a[1].vramUsedBytes, 1610612736u);  // both tiles
    EXPECT_EQ(a[1].clockMhz, 2400);
    EXPECT_EQ(a[1].maxClockMhz, 2850);
    EXPECT_EQ(a[1].temperatureC, 60.0);
    EXPECT_EQ(a[1].busyPercent, std::nullopt);
    EXPECT_EQ(a[2].clockMhz, 350);
    EXPECT_EQ(a[2].maxClockMhz, 1450);
    EXPECT_EQ(a[2].vramUsedBytes, std::nullopt);
    EXPECT_EQ(a[2].temperatureC, std::nullopt);
}

TEST(GpuLive, GarbageFifosAndMissingFilesAreNoValue) {
    FakeSysfs tree;
    tree.Add({"card0",
              "0000:03:00.0",
              "amdgpu",
              {{"mem_info_vram_used", "fifo"},
               {"gpu_busy_percent", "fifo"},
               {"pp_dpm_sclk", "fifo"},
               {"hwmon/hwmon0/temp1_input", "fifo"}}});
    // Readable files with unusable values: a negative size, a percentage just above 100, a table
    // without rows and a temperature of about 100 million degrees.
    tree.Add({"card1",
              "0000:05:00.0",
              "amdgpu",
              {{"mem_info_vram_used", "-5\n"},
               {"gpu_busy_percent", "101\n"},
               {"pp_dpm_sclk", "garbage\n"},
               {"hwmon/hwmon0/temp1_input", "99999999999\n"}}});
    tree.Add({"card2", "0000:06:00.0", "amdgpu", {}});
    // A current frequency of 0 is expected to count as no reading, not as a clock of 0 MHz.
    tree.Add({"card3", "0000:04:00.0", "xe", {{"tile0/vram_used", "x\n"}, {"tile0/gt0/freq0/cur_freq", "0\n"}}});
    tree.Add({"card4", "0000:00:02.0", "i915", {}});
    mkfifo((tree.drm() + "/card4/gt_cur_freq_mhz").c_str(), 0600);
    // Each FIFO made above must be listed: the helper can only let go a reader blocked on a path
    // it knows, so one left out could hang the test.
    const std::vector<std::string> fifos = {
        tree.root() + "/devices/0000:03:00.0/mem_info_vram_used",
        tree.root() + "/devices/0000:03:00.0/gpu_busy_percent", tree.root() + "/devices/0000:03:00.0/pp_dpm_sclk",
        tree.root() + "/devices/0000:03:00.0/hwmon/hwmon0/temp1_input", tree.drm() + "/card4/gt_cur_freq_mhz"};
    std::vector<AdapterRecord> a;
    EXPECT_TRUE(testing::FinishesWithoutAWriter([&] { a = Read(tree); }, fifos));
    // Cards with no readable attribute still yield a record, even card2 with no files at all; only
    // their values are absent.
    ASSERT_EQ(a.size(), 5u);
    for (const AdapterRecord& r : a) {
        EXPECT_EQ(r.vramUsedBytes, std::nullopt);
        EXPECT_EQ(r.busyPercent, std::nullopt);
        EXPECT_EQ(r.clockMhz, std::nullopt);
        EXPECT_EQ(r.maxClockMhz, std::nullopt);
        EXPECT_EQ(r.temperatureC, std::nullopt);
    }
}

TEST(GpuLive, DpmTables) {
    struct Case {
        const char* text;
        std::optional<double> current, max;
    };
    // A row that does not parse is dropped whole, together with its mark. In the OD_SCLK case the
    // header and the "x:" row go, which leaves a maximum of 500 and no current clock; two rows run
    // together on one line give nothing. Signs, exponents, missing digits and absurdly large
    // numbers are refused, while "MHz" and a carriage return are accepted.
    const Case cases[] = {
        {"0: 500Mhz \n1: 1845Mhz *\n2: 2575Mhz \n", 1845, 2575},
        {"S: 19Mhz *\n0: 500Mhz \n1: 2100Mhz \n", 19, 2100},  // deep sleep
        {"0: 700Mhz *\n1: 2400Mhz\n", 700, 2400},
        {"0: 500Mhz\n1: 2575Mhz\n", std::nullopt, 2575},  // none marked
        {"0: 500Mhz *\n1: 600Mhz *\n", 500, 600},         // the first mark
        {"0: 300MHz\r\n1: 900MHz *\r\n", 900, 900},
        {"", std::nullopt, std::nullopt},
        {"0: Mhz *\n1: -5Mhz\n2: 99999999Mhz\n3: 1e3Mhz\n", std::nullopt, std::nullopt},
        {"OD_SCLK:\n0: 500Mhz\nx: 9000Mhz *\n", std::nullopt, 500},
        {"0: 500Mhz 1: 600Mhz *", std::nullopt, std::nullopt},
    };
    for (const Case& k : cases) {
        const platform::DpmClocks c = platform::ParseDpmTable(k.text);
        EXPECT_EQ(c.currentMhz, k.current) << k.text;
        EXPECT_EQ(c.maxMhz, k.max) << k.text;
    }
    // The lines past the 64th are not read.
    std::string many;
    // Rows 0 to 63 use up the limit, so the marked 5000 MHz row is the 65th; reading it would
    // raise the maximum from 100 to 5000.
    for (int i = 0; i < 64; ++i) many += std::to_string(i) + ": 100Mhz\n";
    EXPECT_EQ(platform::ParseDpmTable(many + "64: 5000Mhz *\n").maxMhz, 100);
}

}  // namespace
}  // namespace hostcaps
