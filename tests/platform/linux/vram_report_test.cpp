// The adapter's own memory report: DRM sysfs trees made on the fly and a
// stand-in for NVIDIA's management library.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/deadline.h"
#include "platform/kernel.h"
#include "platform/linux/drm/vram_report.h"
#include "platform/linux/fake_nvml.h"
#include "platform/linux/fifo_trap.h"
#include "platform/loader.h"
#include "platform/posix/vendor_call.h"

namespace hostcaps::platform {
namespace {

using hostcaps::testing::FakeNvml;

// The ull suffix keeps the products below in 64 bits: 8 * kGiB is 2^33, already too large for a
// 32-bit integer.
constexpr std::uint64_t kGiB = 1ull << 30;

// A fake /sys/class/drm: entries with the attribute files under device/.
class FakeDrmTree {
public:
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // not a literal. It returns a pointer into that local array; the assignment copies the text
    // into root_ before the array goes out of scope.
    FakeDrmTree() {
        char tmpl[] = "/tmp/hostcaps-drm-XXXXXX";
        root_ = mkdtemp(tmpl);
    }
    // The tree holds nested folders, FIFOs and links, so it is removed recursively through the
    // shell; rm takes away a link itself and leaves its target, such as /dev/zero, alone.
    ~FakeDrmTree() { std::system(("rm -rf '" + root_ + "'").c_str()); }
    // A copy would hold the same root_, and the first of the two to be destroyed would delete the
    // tree under the other.
    FakeDrmTree(const FakeDrmTree&) = delete;
    FakeDrmTree& operator=(const FakeDrmTree&) = delete;

    // Makes name/device below the root and writes one file for each attribute. The text goes in
    // unchanged, so a caller supplies the newline that ends a sysfs value. An empty map still
    // leaves an empty device folder, which is how connectors and silent cards are made.
    void Entry(const std::string& name, const std::map<std::string, std::string>& attributes) {
        const std::string device = root_ + "/" + name + "/device";
        // mkdir creates one level at a time, so the entry's own folder has to come before the
        // device folder inside it.
        mkdir((root_ + "/" + name).c_str(), 0755);
        mkdir(device.c_str(), 0755);
        for (const auto& [key, value] : attributes) {
            FILE* f = std::fopen((device + "/" + key).c_str(), "w");
            std::fputs(value.c_str(), f);
            std::fclose(f);
        }
    }
    // A FIFO with no writer in place of the attribute file.
    std::string Fifo(const std::string& name, const std::string& attribute) {
        // Entry must have run for this name, since mkfifo does not create folders. The attribute
        // must not have been written there either: mkfifo fails on a path that exists.
        const std::string path = root_ + "/" + name + "/device/" + attribute;
        mkfifo(path.c_str(), 0600);
        return path;
    }
    const std::string& root() const { return root_; }

private:
    std::string root_;
};

// A figure in the form of a sysfs attribute, decimal digits and a newline: Count(kGiB) is
// "1073741824\n".
std::string Count(std::uint64_t n) { return std::to_string(n) + "\n"; }

// One tree and the answer expected from it. The entries are created in the order given; total and
// free are compared only where reported is true.
struct DrmCase {
    const char* label;
    std::vector<std::pair<std::string, std::map<std::string, std::string>>> entries;
    bool reported;
    std::uint64_t total;
    std::uint64_t free;
};

TEST(DrmVideoMemory, ReadsTheDisplayAdaptersCard) {
    // Free is expected to be total less used, 8 GiB - 1 GiB = 7 GiB in the first case, and 0 where
    // used is missing or larger, since 1 GiB - 2 GiB would wrap round in unsigned arithmetic. The
    // names card10 and card2 tell the two orders apart: as text card10 comes first and would give
    // 1 GiB, as numbers card2 does and gives 3 GiB. Each malformed total sits on a card of its
    // own, so accepting any one of them turns the case into a report; the last is above 2^64 - 1.
    const DrmCase cases[] = {
        {"one amdgpu card",
         {{"card0", {{"mem_info_vram_total", Count(8 * kGiB)}, {"mem_info_vram_used", Count(kGiB)}}}},
         true,
         8 * kGiB,
         7 * kGiB},
        {"no card reports: an integrated adapter and connectors",
         {{"card0", {{"vendor", "0x8086\n"}}}, {"card0-HDMI-A-1", {}}, {"renderD128", {}}},
         false,
         0,
         0},
        {"the card that reports wins over one that does not",
         {{"card0", {{"vendor", "0x8086\n"}}},
          {"card1", {{"mem_info_vram_total", Count(4 * kGiB)}, {"mem_info_vram_used", Count(kGiB / 2)}}}},
         true,
         4 * kGiB,
         4 * kGiB - kGiB / 2},
        {"the boot display card wins over a lower number",
         {{"card0", {{"mem_info_vram_total", Count(16 * kGiB)}, {"mem_info_vram_used", Count(0)}, {"boot_vga", "0\n"}}},
          {"card1",
           {{"mem_info_vram_total", Count(2 * kGiB)}, {"mem_info_vram_used", Count(kGiB)}, {"boot_vga", "1\n"}}}},
         true,
         2 * kGiB,
         kGiB},
        {"without a boot display card the lowest number wins, compared as numbers",
         {{"card10", {{"mem_info_vram_total", Count(1 * kGiB)}, {"mem_info_vram_used", Count(0)}}},
          {"card2", {{"mem_info_vram_total", Count(3 * kGiB)}, {"mem_info_vram_used", Count(0)}}}},
         true,
         3 * kGiB,
         3 * kGiB},
        {"no used figure: nothing known to be free",
         {{"card0", {{"mem_info_vram_total", Count(kGiB)}}}},
         true,
         kGiB,
         0},
        {"used above total: nothing free",
         {{"card0", {{"mem_info_vram_total", Count(kGiB)}, {"mem_info_vram_used", Count(2 * kGiB)}}}},
         true,
         kGiB,
         0},
        {"malformed totals are not reports",
         {{"card0", {{"mem_info_vram_total", "12abc\n"}}},
          {"card1", {{"mem_info_vram_total", "-5\n"}}},
          {"card2", {{"mem_info_vram_total", "\n"}}},
          {"card3", {{"mem_info_vram_total", "99999999999999999999999\n"}}}},
         false,
         0,
         0},
        {"a connector entry is not a card even with the files",
         {{"card0-DP-1", {{"mem_info_vram_total", Count(kGiB)}}}},
         false,
         0,
         0},
    };
    // Each case builds its own tree, removed at the end of the pass, so a card from one case
    // cannot answer for the next.
    for (const DrmCase& c : cases) {
        SCOPED_TRACE(c.label);
        FakeDrmTree tree;
        for (const auto& [name, attributes] : c.entries) tree.Entry(name, attributes);
        AdapterMemory memory;
        memory.total = 77;  // untouched when nothing reports
        EXPECT_EQ(ReadDrmVideoMemory(tree.root(), &memory), c.reported);
        if (c.reported) {
            EXPECT_TRUE(memory.reported);
            EXPECT_EQ(memory.total, c.total);
            EXPECT_EQ(memory.free, c.free);
        } else {
            EXPECT_EQ(memory.total, 77u);
        }
    }
}

// A root that cannot be opened is an ordinary "no report": the call returns false and the flag in
// the result keeps its initial false.
TEST(DrmVideoMemory, MissingRootIsNoReport) {
    AdapterMemory memory;
    EXPECT_FALSE(ReadDrmVideoMemory("/nonexistent/hostcaps/drm", &memory));
    EXPECT_FALSE(memory.reported);
}

TEST(DrmVideoMemory, AFifoForAnAttributeIsNoReportAndDoesNotBlock) {
    // A FIFO held open() forever; a folder or a device in the same place
    // is no figure either.
    const struct {
        const char* label;
        const char* trapped;  // the attribute that is a FIFO
        // True in all three cases: one trapped attribute costs only what it would have said, and a
        // usable total remains on at least one card.
        bool reported;
        std::uint64_t total;
    } cases[] = {
        {"the total", "mem_info_vram_total", true, 2 * kGiB},
        {"the boot flag", "boot_vga", true, kGiB},
        {"the used figure", "mem_info_vram_used", true, kGiB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FakeDrmTree tree;
        // Before the trap is set, card0 is both the boot card and the lower number. Only the loss
        // of its total can therefore move the answer to card1, and the two totals, 1 GiB and 2
        // GiB, show which card was read.
        std::map<std::string, std::string> card0 = {{"mem_info_vram_total", Count(kGiB)}, {"boot_vga", "1\n"}};
        std::map<std::string, std::string> card1 = {{"mem_info_vram_total", Count(2 * kGiB)}, {"boot_vga", "0\n"}};
        // The key is dropped before Entry runs, so no regular file occupies the path where the
        // FIFO goes.
        card0.erase(c.trapped);
        tree.Entry("card0", card0);
        tree.Entry("card1", card1);
        const std::string fifo = tree.Fifo("card0", c.trapped);
        AdapterMemory memory;
        bool reported = false;
        // The read runs inside the helper, which is given the FIFO's path; its result comes back
        // through the captured reference and is checked afterwards.
        EXPECT_TRUE(hostcaps::testing::FinishesWithoutAWriter(
            [&] { reported = ReadDrmVideoMemory(tree.root(), &memory); }, {fifo}));
        EXPECT_EQ(reported, c.reported);
        // A trapped total leaves card1; a trapped boot flag leaves no boot
        // card, and the lower number wins.
        const std::uint64_t expected = std::string(c.trapped) == "mem_info_vram_total" ? 2 * kGiB : kGiB;
        EXPECT_EQ(memory.total, expected);
    }
    FakeDrmTree devices;
    devices.Entry("card0", {});
    // /dev/zero opens at once but has no end, so a reader that waited for end of file would not
    // return. The folder made for card1 below opens too, but reading it fails. With neither
    // accepted as a total, no card is left to report.
    symlink("/dev/zero", (devices.root() + "/card0/device/mem_info_vram_total").c_str());
    devices.Entry("card1", {});
    mkdir((devices.root() + "/card1/device/mem_info_vram_total").c_str(), 0755);
    AdapterMemory memory;
    EXPECT_FALSE(ReadDrmVideoMemory(devices.root(), &memory));
}

// Runs the query against a loaded fake whose devices are given as pairs of total and free. The two
// devices differ in both figures, so the answer shows which one was chosen.
TEST(NvmlVideoMemory, ReadsTheDeviceThatDrivesTheDisplay) {
    FakeNvml nvml;
    ASSERT_TRUE(nvml.loaded()) << dlerror();
    const struct {
        const char* label;
        int initResult;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> devices;
        // Index of the device that drives the display, -1 for none. With index 1 the second
        // device's 8 GiB is expected, with -1 the first device's 24 GiB.
        int displayActive;
        bool reported;
        std::uint64_t total, free;
        // A shutdown has to pair with an init that succeeded: 1 even when there are no devices to
        // read, 0 when init itself returned an error.
        int shutdowns;
    } cases[] = {
        {"the display device of two",
         0,
         {{24 * kGiB, 20 * kGiB}, {8 * kGiB, 6 * kGiB}},
         1,
         true,
         8 * kGiB,
         6 * kGiB,
         1},
        {"no display device: the first",
         0,
         {{24 * kGiB, 20 * kGiB}, {8 * kGiB, 6 * kGiB}},
         -1,
         true,
         24 * kGiB,
         20 * kGiB,
         1},
        {"no devices", 0, {}, -1, false, 0, 0, 1},
        {"init fails: nothing to shut down", 9, {{kGiB, kGiB}}, 0, false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        nvml.Configure(c.initResult, c.devices, c.displayActive);
        // Taken after the fake has been loaded by the test itself, so the comparison below covers
        // only the handle that the query opens and must close.
        const std::size_t openBefore = OpenLibraryCount();
        AdapterMemory memory;
        EXPECT_EQ(ReadNvmlVideoMemory(HOSTCAPS_FAKE_NVML, &memory), c.reported);
        EXPECT_EQ(memory.reported, c.reported);
        EXPECT_EQ(memory.total, c.total);
        EXPECT_EQ(memory.free, c.free);
        EXPECT_EQ(nvml.initCalls(), 1);
        EXPECT_EQ(nvml.shutdownCalls(), c.shutdowns);
        EXPECT_EQ(OpenLibraryCount(), openBefore);  // unloaded again
    }
}

// A name that cannot be loaded and no name at all end the same way, as false with the result left
// unreported.
TEST(NvmlVideoMemory, MissingLibraryIsNoReport) {
    AdapterMemory memory;
    EXPECT_FALSE(ReadNvmlVideoMemory("libhostcaps-no-such-nvml.so.1", &memory));
    EXPECT_FALSE(ReadNvmlVideoMemory(nullptr, &memory));
    EXPECT_FALSE(memory.reported);
}

TEST(AdapterMemory, DrmFirstThenNvmlThenNothing) {
    FakeNvml nvml;
    ASSERT_TRUE(nvml.loaded());
    // The fake offers 8 GiB and the DRM card 1 GiB, so the total alone tells which source
    // answered. This has to be set before the first read, whose zero init count shows that the
    // fake was not consulted.
    nvml.Configure(0, {{8 * kGiB, 2 * kGiB}}, 0);
    FakeDrmTree drm;
    drm.Entry("card0", {{"mem_info_vram_total", Count(kGiB)}, {"mem_info_vram_used", Count(0)}});
    EXPECT_EQ(ReadAdapterMemory(drm.root(), HOSTCAPS_FAKE_NVML).total, kGiB);
    EXPECT_EQ(nvml.initCalls(), 0);  // the DRM report is enough

    // The root exists but holds no cards, so DRM gives no report and the second source is asked.
    FakeDrmTree empty;
    EXPECT_EQ(ReadAdapterMemory(empty.root(), HOSTCAPS_FAKE_NVML).total, 8 * kGiB);

    const AdapterMemory none = ReadAdapterMemory(empty.root(), "libhostcaps-no-such-nvml.so.1");
    EXPECT_FALSE(none.reported);
    EXPECT_EQ(none.total, 0u);
    EXPECT_EQ(none.free, 0u);
}

// A PCI devices folder of `count` entries.
class FakePciDevices {
public:
    // The loop index becomes the bus number in two hex digits: a count of 3 gives 0000:00:00.0,
    // 0000:01:00.0 and 0000:02:00.0. The folders stay empty, as the tests need only their number.
    explicit FakePciDevices(int count) {
        char tmpl[] = "/tmp/hostcaps-pci-XXXXXX";
        root_ = mkdtemp(tmpl);
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/0000:%02x:00.0", i);
            mkdir((root_ + name).c_str(), 0755);
        }
    }
    ~FakePciDevices() { std::system(("rm -rf '" + root_ + "'").c_str()); }
    const std::string& root() const { return root_; }

private:
    std::string root_;
};

// Gives the query one fault at a time and checks three things: what is still reported, whether the
// library is recorded as hung, and how many calls were made. A plain error must leave the record
// unmarked; only a call that does not return marks it.
TEST(NvmlVideoMemory, ALibraryThatHangsOrMiscountsIsBoundAndNotAskedAgain) {
    FakeNvml nvml;
    ASSERT_TRUE(nvml.loaded()) << dlerror();
    FakePciDevices pci(3);
    const struct {
        const char* label;
        FakeNvml::Fault fault;
        bool reported;
        bool hung;
        // An upper limit, not an exact count. For the huge count it is 10: two calls for each of
        // the 3 PCI devices and four besides.
        int maxCalls;    // of the first query
        // A hanging case has to wait its bound out, so a short one keeps the test quick. The
        // shutdown case gets 2 s because the calls before the hang must still answer in time for
        // the figures to stand.
        double seconds;  // the bound: short where the call hangs, ample where every call must answer
    } cases[] = {
        {"init never returns", FakeNvml::kHangInit, false, true, 1, 0.25},
        {"the memory query never returns", FakeNvml::kHangMemory, false, true, 12, 0.25},
        {"the shutdown never returns: the figures stand", FakeNvml::kHangShutdown, true, true, 12, 2},
        // 0xFFFFFFFF devices: asked no further than the 3 PCI devices.
        {"a count of 0xFFFFFFFF", FakeNvml::kHugeCount, true, false, 1 + 1 + 3 * 2 + 1 + 1, 30},
        {"the count fails", FakeNvml::kCountFails, false, false, 3, 30},
        {"the memory query fails", FakeNvml::kMemoryFails, false, false, 12, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        nvml.Configure(0, {{8 * kGiB, 6 * kGiB}}, -1);
        nvml.SetFault(c.fault);
        VendorLibrary record;  // this case's own: a hang marks only it
        NvmlAsk ask;
        ask.seconds = c.seconds;
        // The record outlives the single query. Passing the same ask again below is what lets the
        // second query see the mark left by the first.
        ask.record = &record;
        ask.pciRoot = pci.root();
        AdapterMemory memory;
        EXPECT_EQ(ReadNvmlVideoMemory(HOSTCAPS_FAKE_NVML, &memory, ask), c.reported);
        EXPECT_EQ(memory.total, c.reported ? 8 * kGiB : 0);
        EXPECT_EQ(record.hung(), c.hung);
        EXPECT_LE(nvml.calls(), c.maxCalls);
        if (c.hung) {
            // Not called again, by either reader.
            const int calls = nvml.calls();
            EXPECT_FALSE(ReadNvmlVideoMemory(HOSTCAPS_FAKE_NVML, &memory, ask));
            EXPECT_FALSE(ReadNvmlMemoryAt(HOSTCAPS_FAKE_NVML, {"0000:01:00.0"}, ask)[0].reported);
            EXPECT_EQ(nvml.calls(), calls);
        }
        // Lets a worker still held in the fake go on before the next case configures the same fake
        // again.
        nvml.Release();
    }
}

TEST(NvmlVideoMemory, TheDeviceCountIsCappedWhereThePciDevicesCannotBeCounted) {
    FakeNvml nvml;
    ASSERT_TRUE(nvml.loaded());
    nvml.Configure(0, {{8 * kGiB, 6 * kGiB}}, -1);
    nvml.SetFault(FakeNvml::kHugeCount);
    VendorLibrary record;
    NvmlAsk ask;
    ask.seconds = 30;
    ask.record = &record;
    // The folder does not exist, so there is no PCI count to limit the claimed number of devices
    // and the fixed cap has to do it.
    ask.pciRoot = "/nonexistent/hostcaps-pci";
    AdapterMemory memory;
    EXPECT_TRUE(ReadNvmlVideoMemory(HOSTCAPS_FAKE_NVML, &memory, ask));
    // Exact here, and built like the sum for 3 PCI devices above: two calls for each device up to
    // the cap, and four besides.
    EXPECT_EQ(nvml.calls(), 1 + 1 + 2 * static_cast<int>(kNvmlDevicesWithoutPci) + 1 + 1);
    EXPECT_FALSE(record.hung());
}

TEST(NvmlMemoryAt, AMemoryQueryThatHangsLeavesWhatWasRead) {
    FakeNvml nvml;
    ASSERT_TRUE(nvml.loaded());
    nvml.Configure(0, {{24 * kGiB, 20 * kGiB}, {80 * kGiB, 70 * kGiB}}, -1);
    nvml.SetBusIds({"0000:0a:00.0", "0000:0b:00.0"});
    nvml.SetFault(FakeNvml::kHangMemory);
    VendorLibrary record;
    NvmlAsk ask;
    // Both cards share this bound. It must be long enough for the first card's answers to arrive,
    // yet the test waits it out on the second card.
    ask.seconds = 2;  // the first card's calls answer within it
    ask.record = &record;
    const std::size_t openBefore = OpenLibraryCount();
    const std::vector<AdapterMemory> memory =
        ReadNvmlMemoryAt(HOSTCAPS_FAKE_NVML, {"0000:0a:00.0", "0000:0b:00.0"}, ask);
    ASSERT_EQ(memory.size(), 2u);
    EXPECT_TRUE(memory[0].reported);
    EXPECT_EQ(memory[0].total, 24 * kGiB);
    EXPECT_FALSE(memory[1].reported);  // the last device's query hangs
    EXPECT_TRUE(record.hung());
    // That makes 1 + 2 * 2 = 5. The second memory query is counted on entry though it does not
    // return, and no shutdown follows it.
    EXPECT_EQ(nvml.calls(), 5);  // init, and a look-up and a memory query for each card
    nvml.Release();
    // The worker, let go, calls nothing more: the library stays loaded (a
    // hung library is never unloaded under a thread that may be in it).
    EXPECT_EQ(nvml.calls(), 5);
    EXPECT_GE(OpenLibraryCount(), openBefore);
}

}  // namespace
}  // namespace hostcaps::platform

namespace hostcaps::platform {
namespace {

// What each NVIDIA card is doing, read with its memory in one session: the
// figures, errors, values past their range, and a query that never returns
// (the session ends within its bound, the library is not asked again).
double Seconds() { return static_cast<double>(MonotonicNanoseconds()) * 1e-9; }

// Memory and live figures are expected to fail separately: errors or out-of-range values in the
// live queries leave the memory report standing. Results come back in the order of the ids asked
// for.
TEST(NvmlCardsAt, MemoryAndWhatEachDeviceIsDoing) {
    FakeNvml nvml;
    ASSERT_TRUE(nvml.loaded()) << dlerror();
    const std::vector<const char*> ids = {"0000:01:00.0", "0000:02:00.0"};
    const struct {
        const char* label;
        FakeNvml::Fault fault;
        // Whether the memory and the live figures are expected, and whether the library ends up
        // marked. In the hanging case memory is still true for the first card, because its memory
        // was read before the live query that hangs.
        bool memory, live, hung;
        double seconds;
    } cases[] = {
        {"answers", FakeNvml::kNone, true, true, false, 30},
        {"the live queries fail", FakeNvml::kLiveFails, true, false, false, 30},
        {"they answer 0xFFFFFFFF", FakeNvml::kHugeLive, true, false, false, 30},
        {"the utilization query never returns", FakeNvml::kHangLive, true, false, true, 0.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        nvml.Configure(0, {{8ull << 30, 6ull << 30}, {24ull << 30, 1ull << 30}}, -1);
        nvml.SetBusIds(ids);
        nvml.SetLive(0, 42, 61, 1815, 2520);
        nvml.SetLive(1, 100, 0, 0, 1980);  // a clock of 0 is none; 0 degrees is a reading
        nvml.SetFault(c.fault);
        VendorLibrary record;
        NvmlAsk ask;
        ask.seconds = c.seconds;
        ask.record = &record;
        const double start = Seconds();
        const std::vector<NvmlCard> cards = ReadNvmlCardsAt(HOSTCAPS_FAKE_NVML, {ids[0], ids[1]}, ask);
        // A loose limit, to tolerate a slow machine: for the hanging case 0.25 * 3 + 1 = 1.75 s.
        EXPECT_LT(Seconds() - start, c.seconds * 3 + 1);
        ASSERT_EQ(cards.size(), 2u);
        EXPECT_EQ(cards[0].memory.reported, c.memory);
        EXPECT_EQ(cards[0].memory.free, c.memory ? 6ull << 30 : 0);
        // A hang in the first card's query leaves the second's memory unasked.
        EXPECT_EQ(cards[1].memory.reported, c.memory && !c.hung);
        EXPECT_EQ(record.hung(), c.hung);
        if (c.live) {
            EXPECT_EQ(cards[0].live.busyPercent, 42);
            EXPECT_EQ(cards[0].live.temperatureC, 61);
            EXPECT_EQ(cards[0].live.clockMhz, 1815);
            EXPECT_EQ(cards[0].live.maxClockMhz, 2520);
            EXPECT_EQ(cards[1].live.busyPercent, 100);
            EXPECT_EQ(cards[1].live.temperatureC, 0);
            EXPECT_EQ(cards[1].live.clockMhz, std::nullopt);
            EXPECT_EQ(cards[1].live.maxClockMhz, 1980);
        } else {
            // Both cards are checked, so a failed or impossible reading has to come out as no
            // value, not as 0 or as the raw number.
            for (const NvmlCard& card : cards) {
                EXPECT_EQ(card.live.busyPercent, std::nullopt);
                EXPECT_EQ(card.live.temperatureC, std::nullopt);
                EXPECT_EQ(card.live.clockMhz, std::nullopt);
                EXPECT_EQ(card.live.maxClockMhz, std::nullopt);
            }
        }
        if (c.hung) {
            const int calls = nvml.calls();
            // The answer still has one entry for the id asked, only without figures, so indexing
            // it is valid even when the library is not called.
            const std::vector<NvmlCard> again = ReadNvmlCardsAt(HOSTCAPS_FAKE_NVML, {ids[0]}, ask);
            EXPECT_FALSE(again[0].memory.reported);
            EXPECT_EQ(again[0].live.busyPercent, std::nullopt);
            EXPECT_EQ(nvml.calls(), calls);
        }
        nvml.Release();
    }
}

}  // namespace
}  // namespace hostcaps::platform
