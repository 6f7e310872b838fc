// The classic display record: composed of the monitor source's screen mode
// and the adapter source's boot memory where the system keeps no service of
// its own, the service's figures where it does.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "core/display/render_snapshot.h"
#include "platform/adapters.h"
#include "platform/monitors.h"
#include "platform/render_source.h"

namespace hostcaps {
namespace {

using display::ProcessRenderCap;
using display::SnapshotRenderCap;
using namespace platform;

// A 64-bit constant, so that products such as 6 * kGiB do not wrap before they reach the code
// under test.
constexpr std::uint64_t kGiB = 1ull << 30;

// Writes the figures only when it answers kRead, so a snapshot that used them after another answer
// would show values this fake never gave. The default answer sends the snapshot on to the monitors
// and adapters.
class FakeRender final : public RenderSource {
public:
    RenderAnswer answer = RenderAnswer::kNoService;
    RenderFigures figures;
    RenderAnswer Read(RenderFigures* out) override {
        if (answer == RenderAnswer::kRead) *out = figures;
        return answer;
    }
};

class FakeMonitors final : public MonitorSource {
public:
    MonitorList list;
    // Counts the calls, so a test can show that a source was not consulted at all.
    int asked = 0;
    MonitorList ListMonitors() override {
        ++asked;
        return list;
    }
};

class FakeAdapters final : public AdapterSource {
public:
    DisplayMemory memory;
    int asked = 0;
    // The classic record needs only BootMemory, so the adapter list stays empty.
    std::vector<AdapterRecord> ListAdapters() override { return {}; }
    DisplayMemory BootMemory() override {
        ++asked;
        return memory;
    }
};

// A desktop whose primary monitor is not the screen mode the classic record
// reads (an X server's RandR 1.5 primary beside its primary output).
MonitorList Answered(std::uint32_t width, std::uint32_t height, std::uint32_t bits) {
    // The one monitor is 1920 by 1080 at 24 bits, and the screen mode is what the caller passes. A
    // snapshot that took its size from the primary monitor would fail the comparisons below.
    MonitorList list;
    list.status = MonitorStatus::kAnswered;
    MonitorInfo other;
    other.primary = true;
    other.width = 1920;
    other.height = 1080;
    other.bitsPerPixel = 24;
    list.monitors.push_back(other);
    list.screen = ScreenMode{width, height, bits};
    return list;
}

// The order of the members matters. The guards refer to the fakes, so the fakes come first: they
// exist before they are installed and are destroyed only after the guards are gone.
struct Sources {
    FakeRender render;
    FakeMonitors monitors;
    FakeAdapters adapters;
    ScopedRenderSource useRender{render};
    ScopedMonitors useMonitors{monitors};
    ScopedAdapters useAdapters{adapters};
};

// Six different values that occur in no expected result, so a field left over from before is easy
// to see.
const RenderCap kEarlier = {11, 22, 33, 44, 55, 66};

// Compares the bytes, so a change in any one of the six figures is found.
bool Same(const RenderCap& a, const RenderCap& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(RenderSnapshot, TheScreenModeAndTheBootMemoryClampedTo32Bits) {
    // The total fills both the first and the second field. Figures are cut to 32 unsigned bits and
    // then stored as signed: 4 GiB - 1 is 0xFFFFFFFF and reads as -1, 6 GiB is clamped to the same
    // value, and 3 GiB still fits but reads as negative.
    const struct {
        const char* label;
        std::uint64_t total, free;
        RenderCap expected;  // vramSize, totalMemory, freeMemory, width, height, depth
    } cases[] = {
        {"small", 256u << 20, 100u << 20, {256 << 20, 256 << 20, 100 << 20, 1280, 1024, 16}},
        {"just under 4 GiB", 4 * kGiB - 1, 0x80000000u, {-1, -1, INT32_MIN, 1280, 1024, 16}},
        {"4 GiB and more", 6 * kGiB, 3 * kGiB, {-1, -1, static_cast<std::int32_t>(0xC0000000u), 1280, 1024, 16}},
        {"nothing reports", 0, 0, {0, 0, 0, 1280, 1024, 16}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Sources s;
        s.monitors.list = Answered(1280, 1024, 16);
        s.adapters.memory = {c.total, c.free};
        *ProcessRenderCap() = kEarlier;
        // Success returns the process's own record and not a new one.
        ASSERT_EQ(SnapshotRenderCap(), ProcessRenderCap());
        EXPECT_TRUE(Same(*ProcessRenderCap(), c.expected));
        EXPECT_EQ(s.monitors.asked, 1);
        EXPECT_EQ(s.adapters.asked, 1);
    }
}

// A failed snapshot returns null and must not touch the record, not even in part. The adapters are
// asked only once there is a screen mode.
TEST(RenderSnapshot, NoScreenModeLeavesTheRecordAndAsksNoAdapter) {
    const MonitorStatus failures[] = {MonitorStatus::kNoDisplay,    MonitorStatus::kNoLibrary,
                                      MonitorStatus::kUnreachable,  MonitorStatus::kRefused,
                                      MonitorStatus::kNoSuchScreen, MonitorStatus::kBroken,
                                      MonitorStatus::kTimedOut,     MonitorStatus::kInterrupted};
    for (const MonitorStatus status : failures) {
        SCOPED_TRACE(static_cast<int>(status));
        Sources s;
        // The list still carries a usable mode, so it is the status alone that makes the snapshot
        // fail.
        s.monitors.list = Answered(800, 600, 32);
        s.monitors.list.status = status;
        *ProcessRenderCap() = kEarlier;
        EXPECT_EQ(SnapshotRenderCap(), nullptr);
        EXPECT_TRUE(Same(*ProcessRenderCap(), kEarlier));
        EXPECT_EQ(s.adapters.asked, 0);
    }
    Sources s;  // answered, but no mode (a compositor's first output without one)
    s.monitors.list = Answered(800, 600, 32);
    // The list keeps its monitor, which must not be used in place of the missing screen mode.
    s.monitors.list.screen.reset();
    *ProcessRenderCap() = kEarlier;
    EXPECT_EQ(SnapshotRenderCap(), nullptr);
    EXPECT_TRUE(Same(*ProcessRenderCap(), kEarlier));
    EXPECT_EQ(s.adapters.asked, 0);
}

TEST(RenderSnapshot, ASystemServiceGivesTheFiguresBitForBit) {
    Sources s;
    s.render.answer = RenderAnswer::kRead;
    // The service gives the size and depth first and the memory after them, while the record has
    // the memory first. The memory figures keep their bits: 0x80000001 becomes INT32_MIN + 1.
    s.render.figures = {640, 480, 8, 0xFFFFFFFFu, 0x80000000u, 0x80000001u};
    ASSERT_EQ(SnapshotRenderCap(), ProcessRenderCap());
    EXPECT_TRUE(Same(*ProcessRenderCap(), RenderCap{-1, INT32_MIN, INT32_MIN + 1, 640, 480, 8}));
    EXPECT_EQ(s.monitors.asked, 0);
    EXPECT_EQ(s.adapters.asked, 0);

    // A service that exists but cannot answer is a failure. Unlike kNoService, it does not lead to
    // the monitors, so their counter stays at 0.
    s.render.answer = RenderAnswer::kUnavailable;
    *ProcessRenderCap() = kEarlier;
    EXPECT_EQ(SnapshotRenderCap(), nullptr);
    EXPECT_TRUE(Same(*ProcessRenderCap(), kEarlier));
    EXPECT_EQ(s.monitors.asked, 0);
}

}  // namespace
}  // namespace hostcaps
